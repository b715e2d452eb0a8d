#include "app/second_instance.hpp"

#include "platform/main_thread.hpp"
#include "platform/plugins/deep_link.hpp"
#include "platform/webview.hpp"
#include "support/console.hpp"

namespace zelvic::app {

void on_second_instance(platform::Host& host, const std::vector<std::string>& argv,
                        const std::string&) {
    if (host.plugin_installed("deep-link")) {
        try {
            platform::deep_link::handle_cli_arguments(
                host, *host.state<platform::deep_link::State>(), argv);
        } catch (const std::exception&) {
            // Not set up (a host without the plugin's state): the link is simply not recognised.
        }
    }
    if (argv.size() < 2) return;  // a plain relaunch
    const std::string link = argv[1];
    support::print_line(forwarding_prefix + link);
    platform::post_main([&host, link] {
        platform::WebWindow* main = host.window("main");
        if (!main) return;
        main->focus();
        main->emit("spotify-callback", link);
    });
}

}  // namespace zelvic::app
