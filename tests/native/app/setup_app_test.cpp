/*
 * Runs app::register_url_schemes against a temporary XDG tree and reads back the desktop entry and
 * mimeapps.list it leaves. The fixture points the XDG variables at one folder for the whole suite
 * and clears both files ahead of each test. The tests then vary the Flatpak and Snap variables,
 * the deep-link state and the target folder to see when registration happens, is skipped or fails
 * with a warning.
 */
#include "app/setup_app.hpp"

#include "platform/plugins/temp_folder.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace zelvic;
namespace deep_link = platform::deep_link;

namespace {

class SetupApp : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        xdg = new test_support::TempFolder;
        // Has to come before the first GLib folder lookup in the process; if it comes too late,
        // SetUp sees the mismatch and skips the test.
        setenv("XDG_DATA_HOME", (xdg->path / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (xdg->path / "config").c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete xdg;
        xdg = nullptr;
    }
    void SetUp() override {
        // GLib reads the XDG folders once per process; ctest runs each test in its own.
        if (std::filesystem::path(g_get_user_data_dir()) != xdg->path / "data")
            GTEST_SKIP()
                << "GLib read XDG_DATA_HOME earlier in this process; run this test on its own";
        // Either variable may be inherited from the environment the tests run in, and would then
        // suppress the registration.
        unsetenv("FLATPAK_ID");
        unsetenv("SNAP");
        forget_registration();
    }
    void TearDown() override {
        unsetenv("FLATPAK_ID");
        unsetenv("SNAP");
    }

    // GIO reads back only entries whose program exists: a real one, in a folder with a blank.
    deep_link::Registration registration() const {
        // The blank matters to the Exec check: unquoted, this path would split into two arguments.
        const auto program = xdg->path / "Zelvic Music" / "zelvic";
        // `exists` follows the link to /bin/true, so later calls reuse the link made by the first.
        if (!std::filesystem::exists(program)) {
            std::filesystem::create_directories(program.parent_path());
            std::filesystem::create_symlink("/bin/true", program);
        }
        return {"music.zelvic", "Zelvic", program, xdg->path / "data" / "applications"};
    }
    std::filesystem::path entry() const {
        return registration().applications / "music.zelvic-handler.desktop";
    }
    std::filesystem::path mimeapps() const { return xdg->path / "config" / "mimeapps.list"; }
    void forget_registration() const {
        // For a missing file `remove` returns false instead of throwing, so this also works before
        // anything was registered.
        std::filesystem::remove(entry());
        std::filesystem::remove(mimeapps());
    }

    // Shared by the suite's tests, since GLib would not notice a new folder within the same
    // process.
    static inline test_support::TempFolder* xdg = nullptr;
};

TEST_F(SetupApp, RegistersTheSchemeUnlessFlatpakOrSnapIsSet) {
    struct Case {
        const char* name;
        const char* flatpak_id;  // nullptr: unset
        const char* snap;
        bool registered;
    };
    // An empty FLATPAK_ID still counts as set, while the bytes ff fe, which are not UTF-8, are
    // expected to count as unset.
    const Case cases[] = {
        {"FLATPAK_ID empty", "", nullptr, false},
        {"SNAP set", nullptr, "/snap/zelvic/7", false},
        {"both set", "music.zelvic", "/snap/zelvic/7", false},
        {"FLATPAK_ID not valid text", "\xff\xfe", nullptr, true},
        {"neither", nullptr, nullptr, true},
    };
    const deep_link::State state(true, {"zelvic"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the last row could pass on the entry written by the row before it.
        forget_registration();
        if (c.flatpak_id)
            setenv("FLATPAK_ID", c.flatpak_id, 1);
        else
            unsetenv("FLATPAK_ID");
        if (c.snap)
            setenv("SNAP", c.snap, 1);
        else
            unsetenv("SNAP");

        app::register_url_schemes(state, registration());

        // Fatal on a mismatch, because the checks below load this very file.
        ASSERT_EQ(std::filesystem::exists(entry()), c.registered);
        if (!c.registered) {
            EXPECT_FALSE(std::filesystem::exists(mimeapps()));
            continue;
        }
        GKeyFile* file = g_key_file_new();
        ASSERT_TRUE(g_key_file_load_from_file(file, entry().c_str(), G_KEY_FILE_NONE, nullptr));
        auto text = [&](const char* key) {
            // GLib returns a new string that the caller frees, or null for a missing key; null
            // becomes "" so that the comparison fails instead of crashing.
            gchar* v = g_key_file_get_string(file, "Desktop Entry", key, nullptr);
            std::string s = v ? v : "";
            g_free(v);
            return s;
        };
        EXPECT_EQ(text("Type"), "Application");
        EXPECT_EQ(text("Exec"), "\"" + registration().program.string() + "\" %u");
        EXPECT_EQ(text("MimeType"), "x-scheme-handler/zelvic;");
        EXPECT_TRUE(g_key_file_get_boolean(file, "Desktop Entry", "NoDisplay", nullptr));
        g_key_file_free(file);
        EXPECT_NE(test_support::read_file(mimeapps())
                      .find("x-scheme-handler/zelvic=music.zelvic-handler.desktop"),
                  std::string::npos);
        EXPECT_TRUE(deep_link::is_registered("music.zelvic", "zelvic"));
        // A longer scheme that merely begins with the registered one must not count as registered.
        EXPECT_FALSE(deep_link::is_registered("music.zelvic", "zelvic-other"));
    }
}

// SetUp has cleared FLATPAK_ID and SNAP, so here the state alone has to prevent the entry.
TEST_F(SetupApp, NoDesktopSectionRegistersNothing) {
    app::register_url_schemes(deep_link::State(false, {}), registration());
    EXPECT_FALSE(std::filesystem::exists(entry()));
}

TEST_F(SetupApp, FailedRegistrationWarnsAndGoesOn) {
    // A plain file in the place of a parent folder makes creating `applications` fail, whatever
    // rights the test runs with.
    test_support::write_file(xdg->path / "not-a-folder", "x");
    auto broken = registration();
    broken.applications = xdg->path / "not-a-folder" / "applications";
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(
        app::register_url_schemes(deep_link::State(true, {"zelvic", "zelvic2"}), broken));
    const std::string err = ::testing::internal::GetCapturedStderr();
    // `rfind` from position 0 can match only at the very start, so this is a prefix check.
    EXPECT_EQ(err.rfind("Warning: could not register the zelvic URL scheme: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);  // the loop stops at the first failure
}

}  // namespace
