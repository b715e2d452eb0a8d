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

// Called before work goes to the pool, so a refused path never gets there. File operations must
// use the path that check returned, since that is the one the scope approved.
Target checked_target(const FileScope& scope, const Call& call, const Args& args, Access access) {
    const std::string path = args.string("path");
    std::optional<int> base;
    if (auto b = args.opt_int("baseDir")) base = static_cast<int>(*b);
    const fs::path target = scope.target(path, base);
    return Target{scope.check(target, access, call.scope_ids, target.native()), target.native()};
}

std::optional<mode_t> mode_arg(const Args& args) {
    // The page sends a plain number: permissions 0644 arrive as 420, and the upper limit 07777 is
    // 4095. An absent mode stays empty, which lets ReplacingFile keep the old file's bits.
    auto mode = args.opt_int("mode");
    if (!mode) return std::nullopt;
    if (*mode < 0 || *mode > 07777) args.fail("mode", "invalid value: expected a file mode");
    return static_cast<mode_t>(*mode);
}

void make_directory(const Target& t, bool recursive) {
    // A single mkdir fails if the directory already exists or its parent is missing; the recursive
    // form accepts the first and creates the second.
    if (!recursive) {
        if (::mkdir(t.path.c_str(), 0777) != 0)
            throw_errno("failed to create directory", t.shown, errno);
        return;
    }
    std::error_code error;
    fs::create_directories(t.path, error);
    if (error) throw_errno("failed to create directory", t.shown, error.value());
    // An existing path that is not a directory must not count as success, so the result is checked
    // as well as the error code.
    if (!fs::is_directory(t.path)) throw_errno("failed to create directory", t.shown, ENOTDIR);
}

void remove_path(const Target& t, bool recursive) {
    struct stat info {};
    // lstat looks at the entry itself, so a link to a directory is unlinked below and what it
    // points to stays. It also makes a missing path an error in the recursive case, where
    // remove_all would report none.
    if (::lstat(t.path.c_str(), &info) != 0) throw_errno("failed to remove", t.shown, errno);
    if (!S_ISDIR(info.st_mode)) {
        if (::unlink(t.path.c_str()) != 0) throw_errno("failed to remove", t.shown, errno);
        return;
    }
    if (!recursive) {
        // rmdir takes only an empty directory, so contents are deleted only when the page asked
        // for recursive.
        if (::rmdir(t.path.c_str()) != 0) throw_errno("failed to remove", t.shown, errno);
        return;
    }
    std::error_code error;
    fs::remove_all(t.path, error);
    if (error) throw_errno("failed to remove", t.shown, error.value());
}

bool path_exists(const fs::path& path) {
    struct stat info {};
    // stat follows links, so a dangling link counts as absent, and so does a path that can't be
    // reached for lack of permission.
    return ::stat(path.c_str(), &info) == 0;
}

// Bounds of one call reading the ends of many files, so that its answer stays small.
constexpr std::size_t most_files = 256;
// 1,048,576 bytes, applied to the head and the tail separately.
constexpr std::uint64_t most_part = 1 << 20;

// read_file with `paths`: the ends of several files in one answer, under the single read's
// grants and scopes. The answer is a little-endian 32-bit length, a JSON list with the
// size, part lengths and tail's start of each file or its failure's text, then the parts in that
// order. Each path is checked as a single read's, and a failure stays that file's own.
void read_file_ends(Host& host, const Call& call, const FileScope& scope, const Args& args) {
    const auto paths = args.strings("paths");
    const std::uint64_t head = args.u64("head");
    const std::uint64_t tail = args.u64("tail");
    // The limits are checked before any path is looked at, and breaking one fails the whole call,
    // unlike a refused path, which fails only its own entry.
    if (paths.size() > most_files)
        args.fail("paths", "too many files: at most " + std::to_string(most_files));
    if (head > most_part) args.fail("head", "too large: at most " + std::to_string(most_part));
    if (tail > most_part) args.fail("tail", "too large: at most " + std::to_string(most_part));
    // Runs in step with paths: each turn adds exactly one element, empty when the path was
    // refused. Skipping one would give later files the wrong refusal and the page the wrong entry.
    std::vector<std::optional<Target>> targets;
    // An entry has text only where the target of the same index is empty.
    std::vector<std::string> refusals(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        try {
            const fs::path target = scope.target(paths[i], std::nullopt);
            targets.push_back(
                Target{scope.check(target, Access::read, call.scope_ids, target.native()),
                       target.native()});
        } catch (const std::exception& e) {
            targets.emplace_back();
            refusals[i] = e.what();
        }
    }
    // Everything is captured by value, because the work may run after this function has returned.
    answer_in_background(host, call, [targets, refusals, head, tail](const Resolver& r) {
        json list = json::array();
        std::vector<std::uint8_t> parts;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            if (!targets[i]) {
                // A failed file adds an entry but no bytes. If the entries are 4 and 2 bytes, an
                // error, then 3 and 0, the parts are 6 bytes directly followed by 3.
                list.push_back({{"error", refusals[i]}});
                continue;
            }
            try {
                FileEnds ends = read_ends(targets[i]->path, head, tail);
                list.push_back({{"size", ends.size},
                                {"head", ends.head.size()},
                                {"tail", ends.tail.size()},
                                {"tailAt", ends.tail_at}});
                // Appended only after read_ends has succeeded and head before tail, so the lengths
                // in the list are enough to find each part.
                parts.insert(parts.end(), ends.head.begin(), ends.head.end());
                parts.insert(parts.end(), ends.tail.begin(), ends.tail.end());
            } catch (const std::exception& e) {
                list.push_back({{"error", e.what()}});
            }
        }
        // Error texts may hold file names that are not valid UTF-8. A strict dump would throw on
        // them and lose the whole answer; this replaces the bad bytes.
        const std::string text = list.dump(-1, ' ', false, json::error_handler_t::replace);
        std::vector<std::uint8_t> body(4);
        const auto length = static_cast<std::uint32_t>(text.size());
        // Lowest byte first, whatever the machine's own order: a length of 300 is stored as 44, 1,
        // 0, 0.
        for (int b = 0; b < 4; ++b) body[b] = static_cast<std::uint8_t>(length >> (8 * b));
        body.insert(body.end(), text.begin(), text.end());
        body.insert(body.end(), parts.begin(), parts.end());
        r.answer(Reply::of_bytes(std::move(body)));
    });
}

// Arguments and scope are checked here, and only the file work goes to the background. The
// closures hold copies, as the call and its args may be gone by the time they run.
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
    } else if (command == "read_file" && !args.raw("paths").is_null()) {
        // This branch has to stand before the plain read_file, which would ask for a single
        // "path".
        read_file_ends(host, call, *scope, args);
    } else if (command == "read_file" || command == "read_text_file") {
        auto t = checked_target(*scope, call, args, Access::read);
        const bool text = command == "read_text_file";
        // A text read is always the whole file; offset and length are not even looked at.
        const std::uint64_t offset = text ? 0 : args.opt_u64("offset").value_or(0);
        const auto length = text ? std::nullopt : args.opt_u64("length");
        answer_in_background(host, call, [t, text, offset, length](const Resolver& r) {
            FileRange range = read_range(t.path, offset, length);
            Reply reply =
                Reply::of_bytes(std::move(range.bytes),
                                text ? "text/plain; charset=utf-8" : "application/octet-stream");
            // Tells the page the full size when it asked for a part: the first 100 bytes of a
            // 5000-byte file come with 5000 here.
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
        // Moved out of the call, not copied, and shared so that copying the closure doesn't copy
        // the contents. A call without a body writes zero bytes, which empties the file, or with
        // append only creates it if missing.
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
                      // One FileScope for the whole host: the dialog plugin adds the user's picks
                      // to the same object that invoke checks paths against.
                      host.manage(std::make_shared<FileScope>(host.paths(), host.context().access));
                  },
                  invoke};
}

}  // namespace zelvic::platform::plugins
