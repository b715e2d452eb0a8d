#pragma once

#include "platform/command_table.hpp"
#include "platform/scope.hpp"

#include <string>

namespace zelvic::fs_scan {

// Adds the folder and everything below it to the file plugin's run-time scope, for reading;
// throws platform::ScopeError with the scope's text when the path cannot be granted.
void grant_folder_scope(platform::FileScope& scope, const std::string& path);

// "allow_folder" {path}: runs on the main thread, inside the call.
void register_allow_folder(platform::CommandTable& table);

}  // namespace zelvic::fs_scan
