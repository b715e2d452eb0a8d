#pragma once

#include "platform/call.hpp"
#include "platform/runtime.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace zelvic::platform {

// The program's own commands, in the router's table order.
enum class Command : std::size_t {
    load,
    load_next,
    play,
    pause,
    stop,
    seek,
    set_volume,
    get_volume,
    seek_index,
    get_position,
    set_playlist,
    add_to_playlist,
    get_playlist,
    get_current_track,
    get_amplify_settings,
    set_amplify_settings,
    scan_filesystem,
    allow_folder,
    start_export_server,
    stop_export_server,
    start_ssdp_raw_scan,
    get_local_interfaces,
    get_launch_args,
    check_model_status,
    download_model,
    process_query,
    count_
};

inline constexpr std::size_t command_count = static_cast<std::size_t>(Command::count_);

// Exact, case-sensitive match: one branch on the length, then at most four comparisons.
std::optional<Command> match_command(std::string_view name);
std::string_view command_name(Command command);

// Where a command runs: inline on the main thread, as a task on the worker pool, or on the
// player's strand (the sixteen player commands, one at a time in arrival order).
enum class Runs { main, task, player };

// A handler decodes its arguments (app/decode.hpp) and answers the call's resolver, now or
// later. If it throws, the call is answered with the exception's text.
using CommandHandler = std::function<void(Call&)>;

// Wraps a handler that answers with a value (or null) when it returns.
CommandHandler returning(std::function<json(Call&)> handler);

class CommandTable {
  public:
    void set(Command command, Runs runs, CommandHandler handler);
    struct Entry {
        Runs runs = Runs::task;
        CommandHandler handler;
    };
    const Entry& entry(Command command) const {
        return entries_[static_cast<std::size_t>(command)];
    }

  private:
    std::array<Entry, command_count> entries_{};
};

// The host's invoke handler: true when the router took the call; false for a name it does not
// know (or whose subsystem has no handler), which the host refuses with "Command {name} not found".
bool dispatch_command(const CommandTable& table, Runtime& runtime, Call& call);

}  // namespace zelvic::platform
