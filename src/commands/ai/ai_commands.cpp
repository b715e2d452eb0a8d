/*
 * Fills the command table with one working command and three that answer with disabled_text, so a
 * caller of the assistant gets a clear rejection and is not left waiting.
 */
#include "commands/ai/ai_commands.hpp"

#include "platform/decode.hpp"
#include "support/console.hpp"

namespace zelvic::ai {

using platform::Command;
using platform::Runs;

void register_commands(platform::CommandTable& table, std::vector<std::string> launch_args) {
    // The handler owns the moved list, so replies keep showing the arguments as they were at
    // registration.
    table.set(Command::get_launch_args, Runs::main,
              platform::returning([args = std::move(launch_args)](platform::Call&) {
                  // Builds the reply from a copy, which leaves the stored list intact for later
                  // calls.
                  return platform::json(args);
              }));
    table.set(Command::check_model_status, Runs::task,
              [](platform::Call& call) { call.resolver.reject(disabled_text); });
    table.set(Command::download_model, Runs::task,
              [](platform::Call& call) { call.resolver.reject(disabled_text); });
    table.set(Command::process_query, Runs::task, [](platform::Call& call) {
        const std::string input = platform::decode_string(call, "input");
        support::print_line("[AI] Request received: " + input);
        support::print_line("[AI] Feature disabled. Ignoring request.");
        call.resolver.reject(disabled_text);
    });
}

}  // namespace zelvic::ai
