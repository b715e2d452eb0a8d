/*
 * Tests the credential store against a real keyring daemon, and the argument checks of the plugin
 * in front of it. A store test begins by calling rerun_in_keyring_session: in the outer process
 * this launches the same test again inside a private session and returns true, so the body is
 * skipped there; in the child it returns false and the body runs. The plugin test needs no keyring
 * and runs directly.
 */
#include "platform/plugins/secret.hpp"

#include "helpers/capture.hpp"
#include "platform/plugins/args.hpp"
#include "platform/plugins/temp_folder.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace zelvic;
using namespace zelvic::platform::plugins;
using test_support::TempFolder;

namespace {

// Set in the child's environment only. It is what stops the child from launching yet another
// child.
constexpr const char* session_marker = "ZELVIC_KEYRING_SESSION";

// The session bus and the credential store are process-wide singletons, so each case that needs
// a store runs again in a child of its own: a private session bus with a keyring daemon whose
// files live in a fresh HOME, unlocked with an empty password.
bool rerun_in_keyring_session() {
    if (std::getenv(session_marker)) return false;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Selects just the calling test, for example "SecretStore.ReachesOnlyItsOwnEntries".
    const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    // Resolved here, because in the shell started below the same link would point to the shell.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    TempFolder home;
    const auto runtime = home.path / "run";
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);

    // Error output is merged into stdout, so one string holds everything to show on a failure.
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(
        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE));
    g_subprocess_launcher_unsetenv(launcher, "DBUS_SESSION_BUS_ADDRESS");
    g_subprocess_launcher_setenv(launcher, session_marker, "1", TRUE);
    g_subprocess_launcher_setenv(launcher, "HOME", home.path.c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", (home.path / "data").c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_CONFIG_HOME", (home.path / "config").c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
    GError* error = nullptr;
    // The path and the filter go in as $0 and $1, which spares quoting them inside the script. The
    // && keeps the test from running if the keyring daemon fails to start, and exec puts the test
    // program in the shell's place, so its exit status is the one reported.
    GSubprocess* child =
        g_subprocess_launcher_spawn(launcher, &error, "dbus-run-session", "--", "sh", "-c",
                                    "echo | gnome-keyring-daemon --unlock --components=secrets "
                                    ">/dev/null && exec \"$0\" --gtest_filter=\"$1\"",
                                    self.c_str(), filter.c_str(), nullptr);
    g_object_unref(launcher);
    // Still returns true, so the caller does not go on to run its body against the user's own
    // keyring.
    if (!child) {
        ADD_FAILURE() << "could not start the keyring session: " << error->message;
        g_error_free(error);
        return true;
    }
    gchar* out = nullptr;
    // Waits for the child to end, which must happen before its status is read and before the
    // temporary HOME is destroyed.
    g_subprocess_communicate_utf8(child, nullptr, nullptr, &out, nullptr, nullptr);
    const bool passed =
        g_subprocess_get_if_exited(child) && g_subprocess_get_exit_status(child) == 0;
    const std::string output = out ? out : "";
    g_free(out);
    g_object_unref(child);
    EXPECT_TRUE(passed) << output;
    // A filter that matched nothing also exits with 0.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    return true;
}

// Returns what the command wrote to stdout. The exit status is ignored, so a command that fails
// silently and one that could not be started both give an empty string.
std::string run_tool(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

}  // namespace

TEST(SecretStore, StoresLooksUpReplacesAndClearsByKey) {
    if (rerun_in_keyring_session()) return;
    // Non-ASCII text, quotes, a backslash and shell characters must come back byte for byte.
    const std::string odd = "pässwörd \"quoted\" \\ 🎵 ; rm -rf /";
    EXPECT_EQ(secret::lookup("smb-00000001"), std::nullopt);

    secret::store("smb-00000001", "first", "Zelvic: smb-00000001");
    secret::store("smb-00000002", odd, "Zelvic: smb-00000002");
    EXPECT_EQ(secret::lookup("smb-00000001"), "first");
    EXPECT_EQ(secret::lookup("smb-00000002"), odd);

    // Storing under a key that exists replaces its value.
    secret::store("smb-00000001", "second", "Zelvic: smb-00000001");
    EXPECT_EQ(secret::lookup("smb-00000001"), "second");

    // The result says whether an entry was removed, so clearing the same key again gives false and
    // is not an error.
    EXPECT_TRUE(secret::clear("smb-00000001"));
    EXPECT_FALSE(secret::clear("smb-00000001"));
    EXPECT_EQ(secret::lookup("smb-00000001"), std::nullopt);
    // The neighbouring key must survive both the replacement and the clearing.
    EXPECT_EQ(secret::lookup("smb-00000002"), odd);
}

TEST(SecretStore, ReachesOnlyItsOwnEntries) {
    if (rerun_in_keyring_session()) return;
    // Another program's entry with the same attribute, outside our schema.
    run_tool("printf other | secret-tool store --label=other key smb-1");
    // Makes sure the foreign entry is really there; otherwise the checks below would pass without
    // proving anything.
    ASSERT_EQ(run_tool("secret-tool lookup key smb-1"), "other");

    // The key is the same, yet neither lookup nor clear may touch an entry outside our schema.
    EXPECT_EQ(secret::lookup("smb-1"), std::nullopt);
    EXPECT_FALSE(secret::clear("smb-1"));
    secret::store("smb-1", "ours", "Zelvic: smb-1");
    EXPECT_EQ(secret::lookup("smb-1"), "ours");
    EXPECT_TRUE(secret::clear("smb-1"));
    // Storing and clearing our own entry under that key must have left the other program's value
    // as it was.
    EXPECT_EQ(run_tool("secret-tool lookup key smb-1"), "other");
}

TEST(SecretPlugin, ChecksArgumentsBeforeAnythingRuns) {
    platform::Host host;  // not running: a call that got as far as the store would need its pool
    auto plugin = make_secret_plugin();
    EXPECT_EQ(plugin.name, "secret");
    struct Case {
        const char* command;
        platform::json args;
        const char* text;
    };
    // Each case breaks one rule and keeps the other arguments valid, so the expected text names
    // the argument at fault. The length cases go one past the maximum, the smallest size that must
    // be refused.
    const Case cases[] = {
        {"get", platform::json::object(),
         "invalid args `key` for command `get`: missing required key key"},
        {"delete",
         {{"key", 7}},
         "invalid args `key` for command `delete`: invalid type: number, expected a string"},
        {"set",
         {{"key", ""}, {"value", "x"}},
         "invalid args `key` for command `set`: invalid value: expected a non-empty string"},
        {"set",
         {{"key", std::string(max_secret_key_length + 1, 'k')}, {"value", "x"}},
         "invalid args `key` for command `set`: invalid value: key too long"},
        {"set",
         {{"key", "k"}},
         "invalid args `value` for command `set`: missing required key value"},
        {"set",
         {{"key", "k"}, {"value", std::string(max_secret_value_length + 1, 'v')}},
         "invalid args `value` for command `set`: invalid value: secret too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto [call, sink] =
            test_support::make_call(std::string("plugin:secret|") + c.command, c.args);
        // Only ArgsError is caught; an exception of another type would escape and fail the test.
        try {
            plugin.invoke(host, c.command, call);
            ADD_FAILURE() << "no failure";
        } catch (const ArgsError& e) {
            EXPECT_EQ(std::string(e.what()), c.text);
        }
    }
    // An unknown command is declined with false and no exception, even though it has no arguments.
    auto [other, sink] = test_support::make_call("plugin:secret|list");
    EXPECT_FALSE(plugin.invoke(host, "list", other));
}
