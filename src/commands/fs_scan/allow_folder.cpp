/*
 * Widens the file scope at run time: the command handler decodes a path and grants it on the one
 * FileScope kept in the host's state.
 */
#include "commands/fs_scan/allow_folder.hpp"

#include "platform/decode.hpp"
#include "platform/host.hpp"

namespace zelvic::fs_scan {

void grant_folder_scope(platform::FileScope& scope, const std::string& path) {
    scope.allow_folder(path);
}

void register_allow_folder(platform::CommandTable& table) {
    table.set(platform::Command::allow_folder, platform::Runs::main,
              platform::returning([](platform::Call& call) -> platform::json {
                  const std::string path = platform::decode_string(call, "path");
                  // A path that cannot be granted throws out of here, so null is returned only
                  // after the grant succeeded.
                  grant_folder_scope(*call.host->state<platform::FileScope>(), path);
                  return nullptr;
              }));
}

}  // namespace zelvic::fs_scan
