#include "commands/fs_scan/allow_folder.hpp"

#include "helpers/capture.hpp"
#include "platform/host.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace zelvic;
using platform::FileScope;
using test_support::make_call;

TEST(AllowFolder, GrantsReadingOnTheMainThreadInsideTheCall) {
    char pattern[] = "/tmp/zelvic-grant-XXXXXX";
    const std::filesystem::path root = mkdtemp(pattern);
    std::filesystem::create_directories(root / "music/album");
    platform::AppPaths paths;
    paths.local_data = root / "data";
    auto scope = std::make_shared<FileScope>(paths, platform::AccessTable::builtin());
    platform::Host host;
    host.manage(scope);
    platform::CommandTable table;
    fs_scan::register_allow_folder(table);
    platform::Runtime runtime(1, 1);

    struct Case {
        platform::json args;
        std::string failure;  // empty: granted
    } cases[] = {
        {{{"path", (root / "music").native()}}, ""},
        {{{"path", (root / "music").native()}}, ""},  // twice is fine
        {{{"path", "/"}}, "forbidden path: /"},
        {{{"path", "relative/music"}}, "forbidden path: relative/music"},
        {platform::json::object(),
         "invalid args `path` for command `allow_folder`: command allow_folder missing required "
         "key path"},
    };
    for (const auto& c : cases) {
        auto [call, sink] = make_call("allow_folder", c.args);
        call.host = &host;
        ASSERT_TRUE(platform::dispatch_command(table, runtime, call));
        // Answered before dispatch returns: it ran right here.
        ASSERT_EQ(sink->answers(), 1) << c.args;
        auto reply = sink->wait();
        if (c.failure.empty()) {
            EXPECT_EQ(reply->kind, platform::Reply::Kind::value) << reply->failure;
            EXPECT_TRUE(reply->value.is_null());
        } else {
            EXPECT_EQ(reply->failure, c.failure);
        }
    }
    const auto file = scope->target((root / "music/album/t.flac").native(), std::nullopt);
    EXPECT_NO_THROW(scope->check(file, FileScope::Access::read, {}, file.native()));
    EXPECT_THROW(scope->check(file, FileScope::Access::write, {}, file.native()),
                 platform::ScopeError);
    std::filesystem::remove_all(root);
}
