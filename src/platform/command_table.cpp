/*
 * Turns the name in a call into a Command and runs the handler registered for it. dispatch_command
 * finds the command with match_command, reads its table entry, then runs the handler inline or
 * gives it to the runtime as a job. Both paths go through run_guarded, so a throwing handler still
 * answers the call. On a false result the call has not been moved from, and the caller can still
 * answer it.
 */
#include "platform/command_table.hpp"

#include "platform/runtime.hpp"

#include <exception>

namespace zelvic::platform {
namespace {

// Indexed by the numeric value of Command, so the order must follow the enum. A name left out at
// the end would compile and leave an empty entry.
constexpr std::string_view names[command_count] = {
    "load",
    "load_next",
    "play",
    "pause",
    "stop",
    "seek",
    "set_volume",
    "get_volume",
    "seek_index",
    "get_position",
    "set_playlist",
    "add_to_playlist",
    "get_playlist",
    "get_current_track",
    "get_amplify_settings",
    "set_amplify_settings",
    "scan_filesystem",
    "allow_folder",
    "start_export_server",
    "stop_export_server",
    "start_ssdp_raw_scan",
    "get_local_interfaces",
    "get_launch_args",
    "check_model_status",
    "download_model",
    "process_query",
};

std::optional<Command> pick(std::string_view name, std::initializer_list<Command> candidates) {
    for (Command c : candidates)
        if (names[static_cast<std::size_t>(c)] == name) return c;
    return std::nullopt;
}

void run_guarded(const CommandHandler& handler, Call& call) {
    try {
        handler(call);
    } catch (const std::exception& e) {
        call.resolver.reject(e.what());
    } catch (...) {
        call.resolver.reject("command failed");
    }
}

}  // namespace

std::optional<Command> match_command(std::string_view name) {
    using C = Command;
    // Each command has to be listed under the length of its own name, or it can never match.
    // "seek" has 4 characters and is compared with load, play, stop and seek.
    switch (name.size()) {
        case 4:
            return pick(name, {C::load, C::play, C::stop, C::seek});
        case 5:
            return pick(name, {C::pause});
        case 9:
            return pick(name, {C::load_next});
        case 10:
            return pick(name, {C::set_volume, C::get_volume, C::seek_index});
        case 12:
            return pick(name, {C::get_position, C::set_playlist, C::get_playlist, C::allow_folder});
        case 13:
            return pick(name, {C::process_query});
        case 14:
            return pick(name, {C::download_model});
        case 15:
            return pick(name, {C::add_to_playlist, C::scan_filesystem, C::get_launch_args});
        case 17:
            return pick(name, {C::get_current_track});
        case 18:
            return pick(name, {C::stop_export_server, C::check_model_status});
        case 19:
            return pick(name, {C::start_export_server, C::start_ssdp_raw_scan});
        case 20:
            return pick(
                name, {C::get_amplify_settings, C::set_amplify_settings, C::get_local_interfaces});
        default:
            return std::nullopt;
    }
}

std::string_view command_name(Command command) {
    return names[static_cast<std::size_t>(command)];
}

// If the inner handler throws, resolve is not reached and run_guarded rejects the call instead.
CommandHandler returning(std::function<json(Call&)> handler) {
    return [handler = std::move(handler)](Call& call) { call.resolver.resolve(handler(call)); };
}

void CommandTable::set(Command command, Runs runs, CommandHandler handler) {
    entries_[static_cast<std::size_t>(command)] = Entry{runs, std::move(handler)};
}

bool dispatch_command(const CommandTable& table, Runtime& runtime, Call& call) {
    auto command = match_command(call.name);
    if (!command) return false;
    const auto& entry = table.entry(*command);
    // A command that was never set has an empty handler and is treated like an unknown name.
    if (!entry.handler) return false;
    if (entry.runs == Runs::main) {
        run_guarded(entry.handler, call);
        return true;
    }
    // The job owns a copy of the handler and the moved call, because it may run after this
    // function returns. The caller's call must not be used afterwards. The lambda is mutable
    // because handlers take a non-const Call.
    auto job = [handler = entry.handler, call = std::move(call)]() mutable {
        run_guarded(handler, call);
    };
    if (entry.runs == Runs::player)
        runtime.spawn_player(std::move(job));
    else
        runtime.spawn(std::move(job));
    return true;
}

}  // namespace zelvic::platform
