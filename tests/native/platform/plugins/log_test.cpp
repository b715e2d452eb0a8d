/*
 * Drives the file logger three ways: as a Logger built directly, through the process-wide install,
 * write and shutdown functions, and through the plugin that answers a page's `log` command. The
 * direct tests put the Logger in an inner block and check the final file after the block has
 * ended, so that lines still pending have reached the disk by then. The facade and plugin tests
 * hold it in a shared_ptr and call shutdown instead, which lets them ask it for its path
 * afterwards.
 */
#include "platform/plugins/log.hpp"

#include "helpers/capture.hpp"
#include "platform/plugins/plugins.hpp"
#include "platform/plugins/temp_folder.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

using namespace zelvic;
using platform::log::Level;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

namespace {

// A bare format, so sizes in the tests are easy to count: the message and a line feed.
platform::log::Settings file_only(std::uintmax_t limit = 40000) {
    // With this format a message of n characters takes n + 1 bytes in the file, which the size
    // arithmetic in the tests counts on.
    platform::log::Settings s;
    s.to_stdout = false;
    s.max_file_size = limit;
    s.format = [](Level, std::string_view message, std::string& out) {
        out.append(message);
        out.push_back('\n');
    };
    return s;
}

// `existing` is the size in bytes of the log file found at start, and `kept` says whether its
// content survives.
struct StartCase {
    std::size_t existing;
    bool kept;
};

TEST(LogFile, ExistingFileAtOrOverTheLimitIsReplacedAtStart) {
    // The sizes sit on both sides of the default limit of 40000: 39999 is kept, while 40000 itself
    // already counts as full. The empty file covers the lower end.
    for (auto c : {StartCase{39999, true}, StartCase{40000, false}, StartCase{40001, false},
                   StartCase{0, true}}) {
        SCOPED_TRACE(c.existing);
        TempFolder folder;
        const std::string old(c.existing, 'o');
        write_file(folder.path / "Zelvic.log", old);
        {
            platform::log::Logger logger(file_only(), folder.path, "Zelvic");
            // Read while the logger is alive and nothing has been written, so it is the
            // constructor that must have replaced the file, not a later write.
            EXPECT_EQ(read_file(logger.file_path()), c.kept ? old : "");  // before the first line
        }
        EXPECT_EQ(read_file(folder.path / "Zelvic.log").size(), c.kept ? c.existing : 0);
    }
}

TEST(LogFile, MissingFoldersAreCreated) {
    TempFolder folder;
    // Two levels are missing here, so creating just the last folder would not be enough.
    const auto dir = folder.path / "music.zelvic" / "logs";
    {
        platform::log::Logger logger(file_only(), dir, "Zelvic");
        logger.write(Level::info, "page", "first");
    }
    EXPECT_EQ(read_file(dir / "Zelvic.log"), "first\n");
}

TEST(LogFile, BatchThatWouldPassTheLimitStartsANewFile) {
    TempFolder folder;
    // 39990 bytes are below the limit, so the file survives the start; the 20 new bytes would make
    // 40010, so the old content goes and only the new line remains.
    write_file(folder.path / "Zelvic.log", std::string(40000 - 10, 'o'));
    {
        platform::log::Logger logger(file_only(), folder.path, "Zelvic");
        logger.write(Level::info, "page", std::string(19, 'n'));  // 20 bytes with its line feed
    }
    EXPECT_EQ(read_file(folder.path / "Zelvic.log"), std::string(19, 'n') + "\n");
}

TEST(LogFile, BatchThatFitsIsAppended) {
    TempFolder folder;
    // 39980 + 20 is exactly 40000. A write may fill the file up to the limit, although a file
    // found at that size on start is replaced.
    write_file(folder.path / "Zelvic.log", std::string(40000 - 20, 'o'));
    {
        platform::log::Logger logger(file_only(), folder.path, "Zelvic");
        logger.write(Level::info, "page", std::string(19, 'n'));
    }
    EXPECT_EQ(read_file(folder.path / "Zelvic.log"),
              std::string(40000 - 20, 'o') + std::string(19, 'n') + "\n");
}

// The lines add up to 10 * 7 + 40 * 8 = 390 bytes against a limit of 100, so at most twelve of the
// last 8-byte lines (96 bytes) can remain.
TEST(LogFile, FileNeverPassesTheLimitAndKeepsTheNewestWholeLines) {
    TempFolder folder;
    std::string all;
    {
        platform::log::Logger logger(file_only(100), folder.path, "Zelvic");
        for (int i = 0; i < 50; ++i) {
            const std::string line = "line " + std::to_string(i);
            logger.write(Level::info, "page", line);
            all += line + "\n";
        }
    }  // one batch of ~400 bytes
    const std::string file = read_file(folder.path / "Zelvic.log");
    EXPECT_LE(file.size(), 100u);
    // The suffix check below would also accept a file that begins in the middle of a line; this
    // one rules that out.
    EXPECT_EQ(file.substr(0, 5), "line ");
    // The file must equal the tail of everything written, so no line may be missing between the
    // oldest one kept and the newest.
    EXPECT_EQ(all.substr(all.size() - file.size()), file);
    EXPECT_EQ(file.back(), '\n');
}

TEST(LogFile, SingleLineLongerThanTheLimitIsCutToIt) {
    TempFolder folder;
    {
        platform::log::Logger logger(file_only(100), folder.path, "Zelvic");
        logger.write(Level::info, "page", "old");
        // With its line feed this is 301 bytes. The first 100 are kept, so the line feed is lost
        // as well, and "old" must make way.
        logger.write(Level::info, "page", std::string(300, 'x'));
    }
    EXPECT_EQ(read_file(folder.path / "Zelvic.log"), std::string(100, 'x'));
}

TEST(LogFile, UnopenableFileFailsTheLogger) {
    TempFolder folder;
    // A plain file stands where the folder should be, so no log can be created below it. A
    // std::filesystem error would also satisfy the check, since it derives from runtime_error.
    write_file(folder.path / "not-a-folder", "x");
    EXPECT_THROW(platform::log::Logger(file_only(), folder.path / "not-a-folder", "Zelvic"),
                 std::runtime_error);
}

TEST(LogFile, LinesFromManyThreadsStayWholeAndInOrderPerThread) {
    TempFolder folder;
    constexpr int threads = 8, lines = 500;
    {
        // 4000 lines of at most 47 bytes stay far below this limit, so the file is not replaced
        // and every line can be counted.
        platform::log::Logger logger(file_only(10'000'000), folder.path, "Zelvic");
        std::vector<std::thread> workers;
        // Each worker takes its own copy of `t`, because the loop changes that variable while
        // earlier workers are running. The rest is captured by reference, so the workers must be
        // joined before the logger's block ends.
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                for (int i = 0; i < lines; ++i)
                    logger.write(
                        Level::warn, "page",
                        "t" + std::to_string(t) + " " + std::to_string(i) + std::string(40, '.'));
            });
        for (auto& w : workers) w.join();
    }
    std::istringstream in(read_file(folder.path / "Zelvic.log"));
    // For each thread, the number its next line must carry.
    std::vector<int> next(threads, 0);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "t%d %d", &t, &i), 2) << line;
        // Catches lines that were torn or run together: "t3 12" and 40 dots must be 2 + 1 + 2 + 40
        // = 45 characters long.
        ASSERT_EQ(line.size(), line.find(' ') + 1 + std::to_string(i).size() + 40) << line;
        // Lines of different threads may mix freely, but within one thread a lost, doubled or
        // swapped line breaks the count.
        ASSERT_EQ(i, next[t]++) << line;
        ++count;
    }
    EXPECT_EQ(count, threads * lines);
}

TEST(LogFacade, RecordsBeforeInstallGoNowhereAndShutdownFlushes) {
    TempFolder folder;
    // The installed logger is shared by the whole process, so start from a state with none.
    platform::log::shutdown();
    platform::log::write(Level::error, "shell", "too early");  // no logger: dropped
    auto logger = std::make_shared<platform::log::Logger>(file_only(), folder.path, "Zelvic");
    platform::log::install(logger);
    platform::log::write(Level::error, "shell", "kept");
    platform::log::shutdown();
    // Read directly after shutdown with no flush by the test: shutdown itself must have put the
    // line on disk.
    EXPECT_EQ(read_file(logger->file_path()), "kept\n");
    platform::log::write(Level::error, "shell", "too late");
    // The test's own shared_ptr keeps the logger usable. Flushing it makes sure that a late
    // record, had it got through, would show up in the file.
    logger->flush();
    EXPECT_EQ(read_file(logger->file_path()), "kept\n");
}

TEST(LogPlugin, PageRecordsAndTheirArgumentErrors) {
    TempFolder folder;
    auto settings = file_only();
    // The level name goes in front, so the final check also sees how the page's numbers map to
    // levels.
    settings.format = [](Level level, std::string_view message, std::string& out) {
        out.append(platform::log::level_name(level));
        out.append(" ");
        out.append(message);
        out.push_back('\n');
    };
    auto logger = std::make_shared<platform::log::Logger>(settings, folder.path, "Zelvic");
    platform::log::install(logger);
    auto plugin = platform::plugins::make_log_plugin(settings);
    platform::Host host;

    struct Case {
        platform::json args;
        const char* failure;  // nullptr: answered null
    };
    // Valid calls come first, one for each level from 1 to 5, two of them with optional extras.
    // The rest cover both ends of the range, a level of the wrong type, missing keys and a message
    // that is not a string.
    const Case cases[] = {
        {{{"level", 1}, {"message", "trace"}}, nullptr},
        {{{"level", 2}, {"message", "debug"}}, nullptr},
        {{{"level", 3},
          {"message", "info"},
          {"file", "hooks.ts"},
          {"line", 12},
          {"keyValues", {{"k", "v"}}}},
         nullptr},
        {{{"level", 4}, {"message", "warn"}, {"location", "app"}}, nullptr},
        {{{"level", 5}, {"message", "error"}}, nullptr},
        {{{"level", 0}, {"message", "x"}},
         "invalid args `level` for command `log`: invalid value: integer `0`, expected a log level "
         "from 1 to 5"},
        {{{"level", 6}, {"message", "x"}},
         "invalid args `level` for command `log`: invalid value: integer `6`, expected a log level "
         "from 1 to 5"},
        {{{"level", "3"}, {"message", "x"}},
         "invalid args `level` for command `log`: invalid type: \"3\", expected a log level from 1 "
         "to 5"},
        {{{"message", "x"}},
         "invalid args `level` for command `log`: command log missing required key level"},
        {{{"level", 3}},
         "invalid args `message` for command `log`: command log missing required key message"},
        {{{"level", 3}, {"message", 7}},
         "invalid args `message` for command `log`: invalid type: 7, expected a string"},
    };
    // Bad arguments surface as an exception out of invoke, while a valid call returns true and
    // delivers its null reply through the sink.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto [call, sink] = test_support::make_call("plugin:log|log", c.args);
        if (c.failure) {
            try {
                plugin.invoke(host, "log", call);
                ADD_FAILURE() << "no failure";
            } catch (const std::exception& e) {
                EXPECT_EQ(std::string(e.what()), c.failure);
            }
        } else {
            EXPECT_TRUE(plugin.invoke(host, "log", call));
            auto reply = sink->wait();
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->value, nullptr);
        }
    }
    // A command the plugin does not know gives false rather than an exception.
    auto [other, _] = test_support::make_call("plugin:log|other");
    EXPECT_FALSE(plugin.invoke(host, "other", other));
    platform::log::shutdown();
    // Levels 1 and 2 were answered like the others but leave no line under these settings.
    // Rejected calls leave none either, and the extra arguments do not alter the message text.
    EXPECT_EQ(read_file(logger->file_path()), "INFO info\nWARN warn\nERROR error\n");
}

}  // namespace
