#pragma once

#include "platform/command_table.hpp"

namespace zelvic::transfer {

// "get_local_interfaces" (main thread), "start_export_server" and "stop_export_server" (tasks).
// The export commands take the host's `AppState`, run time and local data folder per call.
void register_commands(platform::CommandTable& table);

}  // namespace zelvic::transfer
