#pragma once

#include "platform/command_table.hpp"

#include <string>
#include <vector>

namespace zelvic::ai {

inline constexpr const char* disabled_text = "AI functionality is not enabled in this build.";

// "get_launch_args" (main thread) and the three assistant commands, which always fail.
void register_commands(platform::CommandTable& table, std::vector<std::string> launch_args);

}  // namespace zelvic::ai
