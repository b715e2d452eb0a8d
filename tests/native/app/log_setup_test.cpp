/*
 * Checks which log records the application's settings let through and the exact text they produce.
 * The first two tests build a Logger directly from app::log_settings and compare the file, and in
 * the second also standard output, with literal lines. The last goes through app::run, with a
 * plugin setup replaced by one that logs and then throws, to show that a line written just before
 * a failed start still reaches both outputs.
 */
#include "app/log_setup.hpp"

#include "app/run.hpp"

#include "platform/plugins/temp_folder.hpp"

#include <gtest/gtest.h>

using namespace zelvic;
using platform::log::Level;

namespace {

// One write and its expected outcome; line holds the full text with its newline, since the
// expected file content is these strings joined.
struct Record {
    Level level;
    std::string source;
    std::string message;
    const char* line;  // nullptr: dropped
};

TEST(LogSetup, LineFormatAndLevelsBySource) {
    const Record records[] = {
        {Level::trace, "page", "console.log text", nullptr},
        {Level::debug, "page", "console.debug text", nullptr},
        {Level::info, "page", "Hooks Started: {\"isDebug\":false}",
         "Zelvic | [INFO] Hooks Started: {\"isDebug\":false}\n"},
        {Level::warn, "page", "DEEPLINK | No source URL found in link",
         "Zelvic | [WARN] DEEPLINK | No source URL found in link\n"},
        {Level::error, "page", "Error: x | Stack: No stack trace",
         "Zelvic | [ERROR] Error: x | Stack: No stack trace\n"},
        {Level::info, "http::connect", "connecting to 127.0.0.1", nullptr},
        {Level::warn, "http::connect", "connect failed", "Zelvic | [WARN] connect failed\n"},
        {Level::info, "http::pool", "reusing idle connection", nullptr},
        {Level::info, "http::pool::idle", "idle connection dropped", nullptr},
        {Level::error, "http::pool", "pool poisoned", "Zelvic | [ERROR] pool poisoned\n"},
        // Only the two HTTP sources and their parts are limited to Warn.
        {Level::info, "http::connector", "not a part of http::connect",
         "Zelvic | [INFO] not a part of http::connect\n"},
        {Level::info, "http", "request sent", "Zelvic | [INFO] request sent\n"},
        {Level::info, "GLib-GIO", "bus connected", "Zelvic | [INFO] bus connected\n"},
        {Level::debug, "GLib-GIO", "bus details", nullptr},
        {Level::info, "page", "", "Zelvic | [INFO] \n"},
    };
    test_support::TempFolder folder;
    auto settings = app::log_settings();
    settings.to_stdout = false;
    std::string expected;
    {
        // The inner scope destroys the logger before the file is read back, so the comparison does
        // not depend on when lines are flushed.
        platform::log::Logger logger(settings, folder.path, "Zelvic");
        EXPECT_EQ(logger.file_path(), folder.path / "Zelvic.log");
        for (const auto& r : records) {
            SCOPED_TRACE(r.source + " " + r.message);
            // enabled() has to agree with what write() does: the flag is checked here, and the
            // file comparison at the end shows whether the record was really written or dropped.
            EXPECT_EQ(logger.enabled(r.level, r.source), r.line != nullptr);
            logger.write(r.level, r.source, r.message);
            if (r.line) expected += r.line;
        }
    }
    // Comparing the whole file also catches dropped records that leaked in, and lines out of
    // order.
    EXPECT_EQ(test_support::read_file(folder.path / "Zelvic.log"), expected);
}

TEST(LogSetup, LinesGoToStandardOutputToo) {
    test_support::TempFolder folder;
    ::testing::internal::CaptureStdout();
    {
        // The settings are used unmodified here, so this also pins that standard output is on by
        // default.
        platform::log::Logger logger(app::log_settings(), folder.path, "Zelvic");
        logger.write(Level::info, "page", "SSDP-SCAN | started");
        logger.write(Level::debug, "page", "hidden");
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Zelvic | [INFO] SSDP-SCAN | started\n");
    EXPECT_EQ(test_support::read_file(folder.path / "Zelvic.log"),
              "Zelvic | [INFO] SSDP-SCAN | started\n");
}

TEST(LogSetup, LinesReachTheFileBeforeStatus101) {
    test_support::TempFolder folder;
    // Both variables must be set before app::run. They stay set for the rest of the process, so
    // tests that run later in it see them too.
    setenv("XDG_DATA_HOME", folder.path.c_str(), 1);  // read once per process by GLib
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zelvic-bus",
           1);  // no single-instance guard
    app::RunOptions options;
    options.args = {"zelvic"};
    std::filesystem::path log_dir;
    options.adjust_plugins = [&](std::vector<platform::Plugin>& plugins) {
        // Pins the position the next line relies on: the replaced setup belongs to the plugin
        // right after "log", so logging is expected to be ready when it runs.
        ASSERT_EQ(plugins[10].name, "log");
        plugins[11].setup = [&](platform::Host& host) {
            // The folder is known only from the host, so it is copied out for reading the file
            // after run has returned.
            log_dir = host.paths().log;
            platform::log::write(Level::warn, "shell", "http client unavailable");
            throw std::runtime_error("http client unavailable");
        };
    };
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(app::run(options), 101);
    ::testing::internal::GetCapturedStderr();
    // Exactly one line is expected: the exception carries the same text, and a second copy of it
    // on standard output or in the file would fail the test.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Zelvic | [WARN] http client unavailable\n");
    EXPECT_EQ(test_support::read_file(log_dir / "Zelvic.log"),
              "Zelvic | [WARN] http client unavailable\n");
}

}  // namespace
