/*
 * Connects three page commands to the transfer functions. Each handler reads what it needs from
 * the call and returns JSON for the reply. Starting and stopping share nothing here except the
 * `AppState` held by the call's host, so both must reach the same one.
 */
#include "commands/transfer/transfer_commands.hpp"

#include "commands/transfer/app_state.hpp"
#include "commands/transfer/export_server.hpp"
#include "platform/decode.hpp"
#include "platform/host.hpp"
#include "support/net/local_addresses.hpp"

namespace zelvic::transfer {

using platform::Command;
using platform::json;
using platform::Runs;

void register_commands(platform::CommandTable& table) {
    table.set(Command::get_local_interfaces, Runs::main, platform::returning([](platform::Call&) {
                  return json(support::net::local_addresses_to_strings(
                      support::net::list_local_addresses()));
              }));
    table.set(Command::start_export_server, Runs::task,
              platform::returning([](platform::Call& call) {
                  const std::string full_path = platform::decode_string(call, "fullPath");
                  platform::Host& host = *call.host;
                  // The context borrows the runtime's I/O and blocking services and puts exports
                  // in the `exports` folder under local data.
                  ExportContext context{host.runtime().io(), host.runtime().blocking(),
                                        host.paths().local_data / "exports"};
                  return json(start_export_server(*host.state<AppState>(), context, full_path));
              }));
    table.set(Command::stop_export_server, Runs::task,
              platform::returning([](platform::Call& call) {
                  stop_export_server(*call.host->state<AppState>());
                  // Stopping has no result to report, so the page receives JSON null.
                  return json(nullptr);
              }));
}

}  // namespace zelvic::transfer
