#include "commands/transfer/transfer_commands.hpp"

#include "app/decode.hpp"
#include "commands/transfer/app_state.hpp"
#include "commands/transfer/export_server.hpp"
#include "commands/transfer/local_addresses.hpp"
#include "platform/host.hpp"

namespace zelvic::transfer {

using app::Command;
using app::Runs;
using platform::json;

void register_commands(app::CommandTable& table) {
    table.set(Command::get_local_interfaces, Runs::main, app::returning([](platform::Call&) {
                  return json(local_addresses_to_strings(list_local_addresses()));
              }));
    table.set(Command::start_export_server, Runs::task, app::returning([](platform::Call& call) {
                  const std::string full_path = app::decode_string(call, "fullPath");
                  platform::Host& host = *call.host;
                  ExportContext context{host.runtime().io(), host.runtime().blocking(),
                                        host.paths().local_data / "exports"};
                  return json(start_export_server(*host.state<AppState>(), context, full_path));
              }));
    table.set(Command::stop_export_server, Runs::task, app::returning([](platform::Call& call) {
                  stop_export_server(*call.host->state<AppState>());
                  return json(nullptr);
              }));
}

}  // namespace zelvic::transfer
