// Events between the page and the host. Listeners live in the page (ui/platform/ipc.ts); the
// host checks event names and delivers emitted events to every window, or to one.
#include "platform/plugins/args.hpp"
#include "platform/plugins/plugins.hpp"
#include "platform/webview.hpp"

#include <atomic>
#include <cctype>

namespace zelvic::platform::plugins {
namespace {

// Every byte must be in the set, so "track:changed" passes, while "track changed" fails on its
// space and an empty name is refused.
bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
    return true;
}

// "listen" and "unlisten" call this for the check alone and drop the result, so a bad name fails
// there just as it does on emit.
std::string event_arg(const Args& args) {
    auto event = args.string("event");
    if (!valid_event_name(event))
        args.fail(
            "event",
            "invalid value: event names may hold only letters, digits, '-', '/', ':' and '_'");
    return event;
}

bool invoke(Host& host, const std::string& command, Call& call) {
    // One counter for all windows, so no two listeners share an id within the process. Ids start
    // at 1, and the atomic keeps them distinct if calls overlap.
    static std::atomic<std::uint64_t> next_listener{1};
    const Args args(call, command);
    if (command == "listen") {
        event_arg(args);
        call.resolver.resolve(next_listener++);
    } else if (command == "unlisten") {
        event_arg(args);
        call.resolver.resolve(nullptr);
    } else if (command == "emit") {
        host.emit(event_arg(args), args.raw("payload"));
        call.resolver.resolve(nullptr);
    } else if (command == "emit_to") {
        const auto event = event_arg(args);
        const auto target = args.string("target");
        // An unknown target is no error: nothing is delivered and the call still resolves with
        // null.
        if (auto* window = host.window(target)) window->emit(event, args.raw("payload"));
        call.resolver.resolve(nullptr);
    } else {
        return false;
    }
    return true;
}

}  // namespace

Plugin make_event_plugin() {
    return Plugin{"event", {}, invoke};
}

}  // namespace zelvic::platform::plugins
