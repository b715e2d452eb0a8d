#include "commands/fs_scan/allow_folder.hpp"

#include "app/decode.hpp"
#include "platform/host.hpp"

namespace zelvic::fs_scan {

void grant_folder_scope(platform::FileScope& scope, const std::string& path) {
    scope.allow_folder(path);
}

void register_allow_folder(app::CommandTable& table) {
    table.set(app::Command::allow_folder, app::Runs::main,
              app::returning([](platform::Call& call) -> platform::json {
                  const std::string path = app::decode_string(call, "path");
                  grant_folder_scope(*call.host->state<platform::FileScope>(), path);
                  return nullptr;
              }));
}

}  // namespace zelvic::fs_scan
