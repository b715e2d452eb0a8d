/*
 * Calls app::on_second_instance on a host with the deep-link plugin and checks what it prints and
 * which link the plugin's state then holds. The first test runs a table of argument lists, each
 * with a fresh host and state; the second leaves the state unmanaged. Both then drain the default
 * GLib main context while the host still exists.
 */
#include "app/second_instance.hpp"

#include "platform/plugins/deep_link.hpp"
#include "platform/plugins/plugins.hpp"

#include <glib.h>
#include <gtest/gtest.h>

using namespace zelvic;

namespace {

TEST(SecondInstance, PrintsTheFirstArgumentAndRecognisesImportLinks) {
    const std::string link = "zelvic://import?src=http%3A%2F%2F127.0.0.1%3A41235%2Fdownload%2Fdb";
    const std::string prefix = "Forwarding deep link to running instance: ";
    struct Case {
        std::vector<std::string> argv;
        std::string printed;
        std::optional<std::vector<std::string>> current;  // the deep-link plugin's link after it
    };
    const Case cases[] = {
        {{"zelvic"}, "", std::nullopt},
        {{"zelvic", "a", "b"}, prefix + "a\n", std::nullopt},
        {{"zelvic", "https://example.org/x"}, prefix + "https://example.org/x\n", std::nullopt},
        {{"zelvic", link}, prefix + link + "\n", std::vector<std::string>{link}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv.size() > 1 ? c.argv[1] : "(no argument)");
        platform::Host host;
        host.add_plugin(platform::plugins::make_deep_link_plugin());
        // Held by shared pointer because the host is given it too, and the test reads `current()`
        // through its own handle after the call.
        auto state =
            std::make_shared<platform::deep_link::State>(true, std::vector<std::string>{"zelvic"});
        host.manage(state);
        ::testing::internal::CaptureStdout();
        app::on_second_instance(host, c.argv, "/home/user");
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, c.printed);
        // Each row with an argument prints a line, but only the zelvic link becomes the current
        // one; the https row must leave it empty.
        EXPECT_EQ(state->current(), c.current);
        // Run what it posted to the loop (no window here) before the host goes away.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
}

TEST(SecondInstance, HostWithoutTheDeepLinkStateStillForwards) {
    platform::Host host;
    host.add_plugin(platform::plugins::make_deep_link_plugin());  // installed, never set up
    ::testing::internal::CaptureStdout();
    // With no state managed there is nowhere to record the link, yet the printed line must stay
    // the same.
    app::on_second_instance(host, {"zelvic", "zelvic://import?src=x"}, "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Forwarding deep link to running instance: zelvic://import?src=x\n");
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

}  // namespace
