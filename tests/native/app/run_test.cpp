/*
 * Drives app::run into early ends and checks the status it returns. Each test takes quiet_options,
 * changes one hook or limit, and runs the startup in-process; the failure cases capture standard
 * error and look for the telling part of the message.
 */
#include "app/run.hpp"

#include <gtest/gtest.h>

using namespace zelvic;

namespace {

app::RunOptions quiet_options() {
    app::RunOptions options;
    options.args = {"zelvic"};
    return options;
}

}  // namespace

TEST(Startup, ContextThreadThatCannotStartEnds101) {
    auto options = quiet_options();
    options.context_stack = 1;  // below the minimum: the thread cannot be made
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(app::run(options), 101);
    // Only the fixed start of the message is matched, as the reason after the colon may vary by
    // system.
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("unable to create thread with 8MiB stack: "),
              std::string::npos);
}

TEST(Startup, PanickingContextBuilderEnds101) {
    auto options = quiet_options();
    // The return type is spelled out because a body that only throws would be deduced as void.
    options.build_context = [](platform::EmbeddedAssetTable) -> platform::GeneratedContext {
        throw std::runtime_error("called `Result::unwrap()` on an `Err` value");
    };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(app::run(options), 101);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("panicked during its creation"), std::string::npos);
}

TEST(Startup, FailingPluginSetupEnds101BeforeAnyWindow) {
    auto options = quiet_options();
    // Stays false only if the throw from plugin 4 stops the setups that come after it.
    bool later_plugin_ran = false;
    options.adjust_plugins = [&](std::vector<platform::Plugin>& plugins) {
        plugins[4].setup = [](platform::Host&) { throw std::runtime_error("fs scope unreadable"); };
        plugins[5].setup = [&](platform::Host&) { later_plugin_ran = true; };
    };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(app::run(options), 101);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("fs scope unreadable"), std::string::npos);
    EXPECT_FALSE(later_plugin_ran);
}

// An ExitRequest is a requested end, not a failure: its own status, 0 here, is returned instead of
// 101.
TEST(Startup, PluginExitRequestEndsWithItsStatus) {
    auto options = quiet_options();
    options.adjust_plugins = [](std::vector<platform::Plugin>& plugins) {
        plugins[2].setup = [](platform::Host&) { throw platform::ExitRequest{0}; };
    };
    EXPECT_EQ(app::run(options), 0);
}
