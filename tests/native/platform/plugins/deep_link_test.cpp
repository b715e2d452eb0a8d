/*
 * Follows a link from the command line to the page. State recognises a link among the arguments
 * and keeps the latest one, and the plugin's get_current command reports it. The tests first use
 * State alone, then the plugin with a host that manages the state, and last a whole application
 * run that stops during set-up. The line a desktop entry uses to start the program with a link is
 * checked separately, by reading it back through GLib.
 */
#include "platform/plugins/deep_link.hpp"

#include "app/run.hpp"

#include "helpers/capture.hpp"
#include "platform/plugins/plugins.hpp"

#include <glib.h>
#include <gtest/gtest.h>

using namespace zelvic;
using platform::deep_link::State;

namespace {

// The src value is percent-encoded and is expected back in this form, so the link must pass
// through undecoded.
const std::string import_link =
    "zelvic://import?src=http%3A%2F%2F127.0.0.1%3A41235%2Fdownload%2Fdb";

TEST(DeepLink, CommandLineCheck) {
    struct Case {
        std::vector<std::string> argv;
        std::optional<std::string> link;
    };
    // A link counts only as the sole argument after the program name and only with a configured
    // scheme. The scheme is compared without regard to case and stored in lower case, and "//" is
    // not required. An empty argument and an empty list are accepted as input and give no link.
    const Case cases[] = {
        {{"zelvic", import_link}, import_link},
        {{"zelvic", "ZELVIC://import?src=x"}, "zelvic://import?src=x"},
        {{"zelvic", "zelvic:import"}, "zelvic:import"},
        {{"zelvic"}, std::nullopt},
        {{"zelvic", import_link, "b"}, std::nullopt},
        {{"zelvic", "https://example.org/album"}, std::nullopt},
        {{"zelvic", "a"}, std::nullopt},
        {{"zelvic", "/home/user/Music/song.flac"}, std::nullopt},
        {{"zelvic", "--demo"}, std::nullopt},
        {{"zelvic", ""}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv.size() > 1 ? c.argv[1] : "(no argument)");
        // A new State for each case keeps an earlier case's link from showing up in current().
        State state(true, {"zelvic"});
        EXPECT_EQ(state.take_link_from(c.argv), c.link);
        if (c.link)
            EXPECT_EQ(state.current(), std::vector<std::string>{*c.link});
        else
            EXPECT_EQ(state.current(), std::nullopt);
    }
}

TEST(DeepLink, EachRecognisedLinkReplacesTheCurrentOneAndOthersLeaveIt) {
    State state(true, {"zelvic"});
    state.take_link_from({"zelvic", "zelvic://import?src=one"});
    state.take_link_from({"zelvic", "https://example.org"});
    state.take_link_from({"zelvic"});
    EXPECT_EQ(state.current(), std::vector<std::string>{"zelvic://import?src=one"});
    state.take_link_from({"zelvic", "zelvic://import?src=two"});
    EXPECT_EQ(state.current(), std::vector<std::string>{"zelvic://import?src=two"});
}

TEST(DeepLink, ExecLineQuotesThePathAsDesktopEntriesNeed) {
    struct Case {
        std::string program, exec;
    };
    const Case cases[] = {
        {"/usr/bin/zelvic", "/usr/bin/zelvic %u"},
        {"/opt/My Apps/zelvic", "\"/opt/My Apps/zelvic\" %u"},
        {"/opt/a$b\"c`d\\e/zelvic", "\"/opt/a\\$b\\\"c\\`d\\\\e/zelvic\" %u"},
        {"/opt/100%/zelvic", "/opt/100%%/zelvic %u"},
        {"/opt/it's/zelvic", "\"/opt/it's/zelvic\" %u"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(platform::deep_link::exec_line(c.program), c.exec);
        // What a desktop makes of it: the entry file's string escaping, then the quoting rule.
        GKeyFile* file = g_key_file_new();
        // GLib escapes the backslashes when it stores the string and undoes that when it reads it,
        // so the value has to go through the file's text to be tested as a desktop would see it.
        g_key_file_set_string(file, "Desktop Entry", "Exec", c.exec.c_str());
        gchar* data = g_key_file_to_data(file, nullptr, nullptr);
        g_key_file_free(file);
        file = g_key_file_new();
        ASSERT_TRUE(g_key_file_load_from_data(file, data, -1, G_KEY_FILE_NONE, nullptr));
        g_free(data);
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        g_key_file_free(file);
        gchar** argv = nullptr;
        // This applies the quoting rule but knows nothing of field codes, so %u stays as it is and
        // the doubled percent signs are undone below.
        ASSERT_TRUE(g_shell_parse_argv(exec, nullptr, &argv, nullptr));
        g_free(exec);
        std::string program = argv[0];
        for (std::size_t at; (at = program.find("%%")) != std::string::npos;)
            program.replace(at, 2, "%");
        EXPECT_EQ(program, c.program);
        EXPECT_STREQ(argv[1], "%u");
        // The list ends with a null pointer, so this proves there are exactly two words and the
        // path was not split at its space.
        EXPECT_EQ(argv[2], nullptr);
        g_strfreev(argv);
    }
}

TEST(DeepLinkPlugin, GetCurrentAndArgumentErrorsOfIsRegistered) {
    platform::Host host;
    auto plugin = platform::plugins::make_deep_link_plugin();
    auto state = std::make_shared<State>(true, std::vector<std::string>{"zelvic"});
    // The test keeps its own pointer to the managed state, so the link it takes later is visible
    // to the plugin.
    host.manage(state);

    auto [before, before_sink] = test_support::make_call("plugin:deep-link|get_current");
    ASSERT_TRUE(plugin.invoke(host, "get_current", before));
    // No link is answered with JSON null, not with an empty list.
    EXPECT_EQ(before_sink->wait()->value, nullptr);

    state->take_link_from({"zelvic", import_link});
    auto [after, after_sink] = test_support::make_call("plugin:deep-link|get_current");
    ASSERT_TRUE(plugin.invoke(host, "get_current", after));
    EXPECT_EQ(after_sink->wait()->value, platform::json::array({import_link}));

    struct Case {
        platform::json args;
        const char* failure;
    };
    const Case cases[] = {
        {platform::json::object(),
         "invalid args `protocol` for command `is_registered`: command is_registered missing "
         "required key protocol"},
        {{{"protocol", 1}},
         "invalid args `protocol` for command `is_registered`: invalid type: 1, expected a string"},
    };
    for (const auto& c : cases) {
        auto [call, sink] = test_support::make_call("plugin:deep-link|is_registered", c.args);
        try {
            // Argument errors leave invoke as exceptions, so the sink is not waited for here.
            plugin.invoke(host, "is_registered", call);
            ADD_FAILURE() << "no failure for " << c.args.dump();
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.failure);
        }
    }
    // The false result tells the caller that the plugin did not take the command, where
    // get_current above gave true.
    auto [other, other_sink] = test_support::make_call("plugin:deep-link|register");
    EXPECT_FALSE(plugin.invoke(host, "register", other));
}

TEST(DeepLinkPlugin, FirstLaunchByLinkBecomesTheCurrentLinkDuringSetUp) {
    // No bus listens at this path, so the run cannot reach the desktop's real session bus. The
    // variable stays changed for the rest of the process.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zelvic-bus", 1);  // no guard
    for (const auto& [argv, current] : {std::pair<std::vector<std::string>, platform::json>{
                                            {"zelvic", import_link}, {import_link}},
                                        {{"zelvic", "--demo"}, nullptr}}) {
        SCOPED_TRACE(argv[1]);
        app::RunOptions options;
        options.args = argv;
        // Neither expected value equals this text, so a run in which the replaced set-up never
        // executes fails.
        platform::json seen = "not set up";
        options.adjust_plugins = [&](std::vector<platform::Plugin>& plugins) {
            // The positions 7 and 8 depend on the order of the plugin list. A failed assertion
            // leaves only this lambda, before a set-up is replaced.
            ASSERT_EQ(plugins[7].name, "deep-link");
            plugins[8].setup =
                [&seen, invoke = plugins[7].invoke](platform::Host& host) {  // the next plugin
                    auto [call, sink] = test_support::make_call("plugin:deep-link|get_current");
                    invoke(host, "get_current", call);
                    seen = sink->wait()->value;
                    // This ends the run during set-up, and its code 0 becomes the result of
                    // app::run.
                    throw platform::ExitRequest{0};
                };
        };
        EXPECT_EQ(app::run(options), 0);
        EXPECT_EQ(seen, current);
    }
}

}  // namespace
