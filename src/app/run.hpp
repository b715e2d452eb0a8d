#pragma once

#include "platform/config.hpp"
#include "platform/host.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace zelvic::app {

struct RunOptions {
    std::vector<std::string> args;  // program path first
    std::size_t context_stack = 8 * 1024 * 1024;
    std::function<platform::GeneratedContext(platform::EmbeddedAssetTable)> build_context =
        platform::build_generated_context;
    // Lets tests change the plugin list before the host is built.
    std::function<void(std::vector<platform::Plugin>&)> adjust_plugins;
};

// Assembles the host and runs it; returns the process's exit status (0, or 101 when start-up fails).
int run(RunOptions options);

// The start-up hook: registers the `zelvic` scheme with the desktop unless FLATPAK_ID or SNAP is set.
void setup_app(platform::Host& host);

// Runs `work` on a thread with the given stack size and waits for it.
// Throws std::runtime_error("unable to create thread with 8MiB stack: <os error>") when the thread
// cannot start; rethrows what `work` threw.
void run_on_thread_with_stack(std::size_t stack, const std::function<void()>& work);

}  // namespace zelvic::app
