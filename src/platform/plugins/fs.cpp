// The file plugin: the page's file operations, held to the file scope. The work runs on the
// blocking pool; file contents travel over the bridge's binary path.
#include "platform/plugins/args.hpp"
#include "platform/plugins/file_io.hpp"
#include "platform/plugins/plugins.hpp"
#include "platform/scope.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zelvic::platform::plugins {
namespace {

using Access = FileScope::Access;

struct Target {
    fs::path path;      // resolved, to operate on
    std::string shown;  // as the page named it, for messages
};

Target checked_target(const FileScope& scope, const Call& call, const Args& args, Access access) {
    const std::string path = args.string("path");
    std::optional<int> base;
    if (auto b = args.opt_int("baseDir")) base = static_cast<int>(*b);
    const fs::path target = scope.target(path, base);
    return Target{scope.check(target, access, call.scope_ids, target.native()), target.native()};
}

std::optional<mode_t> mode_arg(const Args& args) {
    auto mode = args.opt_int("mode");
    if (!mode) return std::nullopt;
    if (*mode < 0 || *mode > 07777) args.fail("mode", "invalid value: expected a file mode");
    return static_cast<mode_t>(*mode);
}

void make_directory(const Target& t, bool recursive) {
    if (!recursive) {
        if (::mkdir(t.path.c_str(), 0777) != 0)
            throw_errno("failed to create directory", t.shown, errno);
        return;
    }
    std::error_code error;
    fs::create_directories(t.path, error);
    if (error) throw_errno("failed to create directory", t.shown, error.value());
    if (!fs::is_directory(t.path)) throw_errno("failed to create directory", t.shown, ENOTDIR);
}

void remove_path(const Target& t, bool recursive) {
    struct stat info {};
    if (::lstat(t.path.c_str(), &info) != 0) throw_errno("failed to remove", t.shown, errno);
    if (!S_ISDIR(info.st_mode)) {
        if (::unlink(t.path.c_str()) != 0) throw_errno("failed to remove", t.shown, errno);
        return;
    }
    if (!recursive) {
        if (::rmdir(t.path.c_str()) != 0) throw_errno("failed to remove", t.shown, errno);
        return;
    }
    std::error_code error;
    fs::remove_all(t.path, error);
    if (error) throw_errno("failed to remove", t.shown, error.value());
}

bool path_exists(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool invoke(Host& host, const std::string& command, Call& call) {
    auto scope = host.state<FileScope>();
    const Args args(call, command);
    if (command == "exists") {
        auto t = checked_target(*scope, call, args, Access::read);
        answer_in_background(host, call,
                             [t](const Resolver& r) { r.resolve(path_exists(t.path)); });
    } else if (command == "mkdir") {
        auto t = checked_target(*scope, call, args, Access::write);
        const bool recursive = args.flag("recursive");
        answer_in_background(host, call, [t, recursive](const Resolver& r) {
            make_directory(t, recursive);
            r.resolve(nullptr);
        });
    } else if (command == "read_file" || command == "read_text_file") {
        auto t = checked_target(*scope, call, args, Access::read);
        const bool text = command == "read_text_file";
        const std::uint64_t offset = text ? 0 : args.opt_u64("offset").value_or(0);
        const auto length = text ? std::nullopt : args.opt_u64("length");
        answer_in_background(host, call, [t, text, offset, length](const Resolver& r) {
            FileRange range = read_range(t.path, offset, length);
            Reply reply =
                Reply::of_bytes(std::move(range.bytes),
                                text ? "text/plain; charset=utf-8" : "application/octet-stream");
            reply.headers.emplace_back("Zelvic-File-Size", std::to_string(range.size));
            r.answer(std::move(reply));
        });
    } else if (command == "remove") {
        auto t = checked_target(*scope, call, args, Access::write);
        const bool recursive = args.flag("recursive");
        answer_in_background(host, call, [t, recursive](const Resolver& r) {
            remove_path(t, recursive);
            r.resolve(nullptr);
        });
    } else if (command == "write_file" || command == "write_text_file") {
        auto t = checked_target(*scope, call, args, Access::write);
        const auto mode = mode_arg(args);
        const bool append = args.flag("append");
        auto body = std::make_shared<std::vector<std::uint8_t>>(
            call.body ? std::move(*call.body) : std::vector<std::uint8_t>{});
        answer_in_background(host, call, [t, mode, append, body](const Resolver& r) {
            write_file(t.path, *body, mode, append);
            r.resolve(nullptr);
        });
    } else {
        return false;
    }
    return true;
}

}  // namespace

Plugin make_fs_plugin() {
    return Plugin{"fs",
                  [](Host& host) {
                      host.manage(std::make_shared<FileScope>(host.paths(), host.context().access));
                  },
                  invoke};
}

}  // namespace zelvic::platform::plugins
