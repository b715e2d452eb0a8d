/*
 * Puts the application together and runs it. Plugins, shared state, commands and hooks are given
 * to one Host; the generated context is then built on a thread with a chosen stack size, and the
 * host's loop starts with it. Commands reach their code through a table that the invoke handler
 * shares. Registration has to be finished before the host runs. Errors from the context, the setup
 * hook and the loop are told apart by type and end in status 101, while an exit request brings its
 * own status.
 */
#include "app/run.hpp"

#include "app/log_setup.hpp"
#include "app/second_instance.hpp"
#include "commands/ai/ai_commands.hpp"
#include "commands/audio_player/commands.hpp"
#include "commands/fs_scan/allow_folder.hpp"
#include "commands/fs_scan/fs_scan.hpp"
#include "commands/ssdp_raw/ssdp_search.hpp"
#include "commands/transfer/app_state.hpp"
#include "commands/transfer/export_server.hpp"
#include "commands/transfer/transfer_commands.hpp"
#include "platform/command_table.hpp"
#include "platform/plugins/plugins.hpp"
#include "platform/plugins/secret.hpp"
#include "support/console.hpp"

#include <pthread.h>
#include <csignal>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

namespace zelvic::app {
namespace {

// Marks an error as coming from the setup hook, so run() can word its message accordingly.
struct SetupHookError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Marks a context failure whose cause has already been printed on the building thread.
struct ContextPanic : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

// Runs `work` on a new thread and waits for it, so `work` may refer to the caller's locals. What
// it throws is thrown again here.
void run_on_thread_with_stack(std::size_t stack, const std::function<void()>& work) {
    struct Job {
        const std::function<void()>* work;
        std::exception_ptr error;
    } job{&work, nullptr};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // `rc` carries the first failure: a stack size the system refuses skips the creation and ends
    // in the same throw below.
    int rc = pthread_attr_setstacksize(&attr, stack);
    pthread_t thread{};
    if (rc == 0)
        rc = pthread_create(
            &thread, &attr,
            [](void* p) -> void* {
                auto* j = static_cast<Job*>(p);
                pthread_setname_np(pthread_self(), "build-context");
                try {
                    (*j->work)();
                } catch (...) {
                    // An exception that left the thread's start function would end the whole
                    // process, so it is carried over in the job.
                    j->error = std::current_exception();
                }
                return nullptr;
            },
            &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) throw std::runtime_error(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    // Must come before job.error is read; it also keeps `job`, which lives on this stack, valid
    // while the thread uses it.
    pthread_join(thread, nullptr);
    if (job.error) std::rethrow_exception(job.error);
}

int run(RunOptions options) {
    // Writing to a closed pipe or socket then fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Buffered log lines reach the file on every way out, 101 included.
    struct LogShutdown {
        // Declared before the host and so run after the host is destroyed, which lets lines logged
        // during its destruction through.
        ~LogShutdown() { platform::log::shutdown(); }
    } log_shutdown;

    auto host = std::make_unique<platform::Host>();
    host->set_args(options.args);

    std::vector<platform::Plugin> first = {
        platform::plugins::make_updater_plugin(),
        platform::plugins::make_upload_plugin(),
        platform::plugins::make_single_instance_plugin(on_second_instance),
        platform::plugins::make_shell_plugin(),
    };
    std::vector<platform::Plugin> rest = {
        platform::plugins::make_fs_plugin(),           platform::plugins::make_dialog_plugin(),
        platform::plugins::make_opener_plugin(),       platform::plugins::make_deep_link_plugin(),
        platform::plugins::make_os_plugin(),           platform::plugins::make_notification_plugin(),
        platform::plugins::make_log_plugin(log_settings()),          platform::plugins::make_http_plugin(),
        platform::plugins::make_udp_plugin(),
    };
    // Fixes the order in which the host receives the plugins: `first`, `rest`, the secret plugin,
    // then the core ones.
    std::vector<platform::Plugin> all;
    for (auto& p : first) all.push_back(std::move(p));
    for (auto& p : rest) all.push_back(std::move(p));
    all.push_back(platform::plugins::make_secret_plugin());
    for (auto& p : platform::plugins::make_core_plugins()) all.push_back(std::move(p));
    // The caller may change the full list here, before the plugins are moved into the host.
    if (options.adjust_plugins) options.adjust_plugins(all);
    for (auto& p : all) host->add_plugin(std::move(p));

    // Shared state, in this order, once per type.
    // (The player's and the export server's states are registered here by their subsystems.)
    auto player_state = std::make_shared<player::AudioPlayerState>();
    host->manage(player_state);
    auto transfer_state = std::make_shared<transfer::AppState>();
    host->manage(transfer_state);

    auto table = std::make_shared<platform::CommandTable>();
    ai::register_commands(*table, options.args);
    // The commands work on the same player state that the host manages.
    player::register_commands(*table, player_state);
    fs_scan::register_commands(*table);
    fs_scan::register_allow_folder(*table);
    transfer::register_commands(*table);
    ssdp_raw::register_commands(*table);

    host->set_setup_hook([](platform::Host& h) {
        try {
            setup_app(h);
        } catch (const std::exception& e) {
            throw SetupHookError(e.what());
        }
    });
    // The handler is stored in the host, so a plain pointer back to it is enough. The table is
    // held by shared ownership, as the handler outlives this scope's use of it.
    platform::Host* raw = host.get();
    host->set_invoke_handler([table, raw](platform::Call& call) {
        return platform::dispatch_command(*table, raw->runtime(), call);
    });

    platform::EmbeddedAssetTable assets = platform::EmbeddedAssetTable::builtin();
    std::optional<platform::GeneratedContext> context;
    try {
        // Fills `context` from the other thread; the join inside makes it complete before it is
        // used here.
        run_on_thread_with_stack(options.context_stack, [&] {
            try {
                context.emplace(options.build_context(std::move(assets)));
            } catch (const std::exception& e) {
                // Printed on the thread itself, then passed on as ContextPanic. A thread that
                // could not be created arrives as another exception type and takes the "fatal"
                // branch below.
                support::print_error_line(std::string("thread 'build-context' panicked: ") + e.what());
                throw ContextPanic(e.what());
            }
        });
    } catch (const ContextPanic&) {
        support::print_error_line("the generated application context panicked during its creation");
        return 101;
    } catch (const std::exception& e) {
        support::print_error_line(std::string("fatal: ") + e.what());
        return 101;
    }

    // A share ends with the program; its file goes with it.
    struct ShareEnd {
        std::shared_ptr<transfer::AppState> state;
        // Runs on each return and handled exception from here on, and before the host is
        // destroyed, since it is declared later.
        ~ShareEnd() { transfer::remove_served_file(*state); }
    } share_end{transfer_state};
    try {
        return host->run(std::move(*context));
    } catch (const platform::ExitRequest& exit) {
        // A request to exit is not an error: its status is returned without a message.
        return exit.status;
    } catch (const SetupHookError& e) {
        support::print_error_line(std::string("fatal: Failed to setup app: error encountered during setup hook: ") +
                                  e.what());
        return 101;
    } catch (const std::exception& e) {
        support::print_error_line(std::string("fatal: error while running the application: ") + e.what());
        return 101;
    }
}

}  // namespace zelvic::app
