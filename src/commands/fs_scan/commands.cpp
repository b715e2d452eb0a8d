#include "platform/decode.hpp"
#include "commands/fs_scan/fs_scan.hpp"

#include <memory>

namespace zelvic::fs_scan {
namespace {

// Rejects the call if the job is destroyed before it answered (a pool shut down with the
// job still queued); an answer given earlier makes this a no-op.
struct AnswerOnDrop {
    platform::Resolver resolver;
    ~AnswerOnDrop() { resolver.reject("scan job cancelled before it finished"); }
};

}  // namespace

void run_scan_blocking(platform::Runtime& runtime, std::string root_path, platform::Channel channel,
                       platform::Resolver resolver, std::optional<std::string> library_root) {
    auto guard = std::make_shared<AnswerOnDrop>(std::move(resolver));
    runtime.spawn_blocking([root = std::move(root_path), channel = std::move(channel), guard,
                            library = std::move(library_root)] {
        const platform::Resolver& answer = guard->resolver;
        try {
            ScanSummary totals;
            scan_folder_recursive(root, channel, totals, library);
            answer.resolve(write_scan_summary(totals));
        } catch (const std::exception& e) {
            answer.reject(e.what());
        } catch (...) {
            answer.reject("scan job failed");
        }
    });
}

void register_commands(platform::CommandTable& table) {
    table.set(platform::Command::scan_filesystem, platform::Runs::task, [](platform::Call& call) {
        std::string root = platform::decode_string(call, "rootPath");
        platform::Channel channel = platform::decode_channel(call, "onEvent");
        // Given when one folder of a library is listed: the bound of the links it may follow.
        std::optional<std::string> library_root;
        if (call.args.is_object() && call.args.contains("libraryRoot"))
            library_root = platform::decode_string(call, "libraryRoot");
        run_scan_blocking(call.host->runtime(), std::move(root), std::move(channel), call.resolver,
                          std::move(library_root));
    });
}

}  // namespace zelvic::fs_scan
