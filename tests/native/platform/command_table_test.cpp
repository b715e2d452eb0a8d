/*
 * Exercises command dispatch from name lookup to the reply. decoding_table fills a table with
 * handlers that decode their arguments and return fixed values, and dispatch_command runs them on
 * a Runtime while the test waits on the sink made by make_call. A true result from
 * dispatch_command means only that the command was taken; decoding errors and exceptions arrive
 * later as failure replies. The remaining tests cover name matching, missing handlers, channel
 * messages and the order of player commands.
 */
#include "platform/command_table.hpp"
#include "commands/ai/ai_commands.hpp"
#include "helpers/capture.hpp"
#include "platform/decode.hpp"

#include <gtest/gtest.h>

using namespace zelvic;
using platform::json;
using test_support::make_call;

namespace {

// A router with handlers that only decode, so the decoding rules can be checked for every
// command without the subsystems behind them.
platform::CommandTable decoding_table() {
    platform::CommandTable table;
    using platform::Command;
    using platform::Runs;
    // Wraps a decoding step into a handler that answers null when nothing throws. decode is
    // captured by value because null_after has returned long before the handler is called.
    auto null_after = [](std::function<void(platform::Call&)> decode) {
        return platform::returning([decode](platform::Call& c) {
            decode(c);
            return json(nullptr);
        });
    };
    // The order of the decode calls decides which argument is reported first, since the first
    // failure ends the handler. Swapping these two would change the text for a call that lacks
    // both.
    table.set(Command::load, Runs::player, null_after([](auto& c) {
                  platform::decode_string(c, "path");
                  platform::decode_string(c, "id");
              }));
    table.set(Command::set_volume, Runs::player,
              null_after([](auto& c) { platform::decode_f32(c, "volume"); }));
    table.set(Command::seek, Runs::player,
              null_after([](auto& c) { platform::decode_f64(c, "position"); }));
    table.set(Command::seek_index, Runs::player,
              null_after([](auto& c) { platform::decode_u64(c, "index"); }));
    table.set(Command::get_volume, Runs::player, platform::returning([](platform::Call&) {
                  return json{{"volume", 100.0}};
              }));
    table.set(Command::set_playlist, Runs::player, null_after([](auto& c) {
                  // The check supplies its own error by throwing, with type_mismatch wording the
                  // text for the value found and the kind expected.
                  platform::decode_arg(c, "tracks", [](const json& v) {
                      if (!v.is_array())
                          throw std::invalid_argument(platform::type_mismatch(v, "a sequence"));
                      return v;
                  });
                  platform::decode_u64(c, "index");
                  platform::decode_bool(c, "autoPlay");
              }));
    // This handler is not wrapped in returning, so it has to resolve the call itself. Resolving
    // after the loop is what puts all five messages ahead of the reply.
    table.set(Command::scan_filesystem, Runs::task, [](platform::Call& c) {
        platform::decode_string(c, "rootPath");
        auto channel = platform::decode_channel(c, "onEvent");
        for (int i = 0; i < 5; ++i) channel.send(json{{"n", i}});
        c.resolver.resolve(json{{"total_folders", 5}});
    });
    // The list given here is what the get_launch_args row expects back.
    ai::register_commands(table, {"./zelvic", "--demo"});
    return table;
}

struct Case {
    const char* name;
    json args;
    // Exactly one of these holds.
    std::optional<json> value;
    // This field selects the branch in the test. A row that leaves it empty must set value, which
    // is then dereferenced without a check.
    std::optional<std::string> failure;
};

}  // namespace

TEST(CommandRouter, DecodesArgumentsInTableOrder) {
    const std::string invalid = "invalid args `";
    // The rows mark out the decoding rules. Integers are accepted where a float is expected, and
    // unknown keys are ignored. A wrong kind of value is an "invalid type", as with 1.5 for an
    // index, while -1 is an integer outside the range of u64 and so an "invalid value". null
    // counts as present with the wrong type, not as a missing key.
    const std::vector<Case> cases = {
        {"set_volume", {{"volume", 50}}, json(nullptr), {}},
        {"set_volume", {{"volume", 12.5}}, json(nullptr), {}},
        {"set_volume",
         {{"volume", "50"}},
         {},
         "invalid args `volume` for command `set_volume`: invalid type: string \"50\", expected "
         "f32"},
        {"set_volume",
         json::object(),
         {},
         "invalid args `volume` for command `set_volume`: command set_volume missing required key "
         "volume"},
        {"set_volume",
         {{"volume", nullptr}},
         {},
         "invalid args `volume` for command `set_volume`: invalid type: null, expected f32"},
        {"seek_index",
         {{"index", -1}},
         {},
         "invalid args `index` for command `seek_index`: invalid value: integer `-1`, expected "
         "u64"},
        {"seek_index",
         {{"index", 1.5}},
         {},
         "invalid args `index` for command `seek_index`: invalid type: floating point `1.5`, "
         "expected u64"},
        {"seek_index", {{"index", 3}}, json(nullptr), {}},
        {"load",
         {{"path", "x"}},
         {},
         "invalid args `id` for command `load`: command load missing required key id"},
        {"load",
         {{"id", "a"}},
         {},
         "invalid args `path` for command `load`: command load missing required key path"},
        {"load", {{"path", "x"}, {"id", "a"}, {"extra", true}}, json(nullptr), {}},
        {"get_volume", {{"unused", 1}, {"more", "x"}}, json{{"volume", 100.0}}, {}},
        {"seek", {{"position", 12}}, json(nullptr), {}},
        {"seek",
         {{"position", true}},
         {},
         "invalid args `position` for command `seek`: invalid type: boolean `true`, expected f64"},
        {"set_playlist",
         {{"tracks", json::array()}, {"index", 0}},
         {},
         "invalid args `autoPlay` for command `set_playlist`: command set_playlist missing "
         "required key autoPlay"},
        {"set_playlist",
         {{"tracks", json::array()}, {"index", 0}, {"autoPlay", 1}},
         {},
         "invalid args `autoPlay` for command `set_playlist`: invalid type: integer `1`, expected "
         "a boolean"},
        {"process_query",
         json::object(),
         {},
         "invalid args `input` for command `process_query`: command process_query missing required "
         "key input"},
        {"process_query",
         {{"input", 5}},
         {},
         "invalid args `input` for command `process_query`: invalid type: integer `5`, expected a "
         "string"},
        {"process_query", {{"input", "hi"}}, {}, "AI functionality is not enabled in this build."},
        {"check_model_status",
         json::object(),
         {},
         "AI functionality is not enabled in this build."},
        {"download_model", json::object(), {}, "AI functionality is not enabled in this build."},
        {"get_launch_args", {{"ignored", 1}}, json{"./zelvic", "--demo"}, {}},
    };
    auto table = decoding_table();
    platform::Runtime runtime(2, 1);
    for (const auto& c : cases) {
        // Many rows share a command name, so the arguments are needed to tell which row failed.
        SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
        auto [call, sink] = make_call(c.name, c.args);
        // True is expected for the rows with bad arguments too: the command has a handler, and the
        // decoding error travels through the sink.
        ASSERT_TRUE(platform::dispatch_command(table, runtime, call));
        auto reply = sink->wait();
        ASSERT_TRUE(reply.has_value());
        if (c.failure) {
            EXPECT_EQ(reply->kind, platform::Reply::Kind::failure);
            EXPECT_EQ(reply->failure, *c.failure);
        } else {
            EXPECT_EQ(reply->kind, platform::Reply::Kind::value) << reply->failure;
            EXPECT_EQ(reply->value, *c.value);
        }
    }
}

TEST(CommandRouter, BytesPayloadIsRefusedPerKey) {
    auto table = decoding_table();
    platform::Runtime runtime(1, 1);
    auto [call, sink] = make_call("set_volume");
    // With a bytes body there are no keys to look up, so the text differs from the "missing
    // required key" that the empty default arguments would give.
    call.body = std::vector<std::uint8_t>{1, 2, 3};
    ASSERT_TRUE(platform::dispatch_command(table, runtime, call));
    auto reply = sink->wait();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->failure,
              "invalid args `volume` for command `set_volume`: command set_volume expected a value "
              "for key volume "
              "but the IPC call used a bytes payload");
}

TEST(CommandRouter, MatchesNamesExactly) {
    // The near misses differ by case, a trailing space, an extra letter or a missing one, so
    // neither prefix matching nor trimming would pass.
    for (auto name :
         {"Play", "play ", "ping", "", "get_local_interfacesX", "scan_smb_share", "pla"})
        EXPECT_FALSE(platform::match_command(name).has_value()) << name;
    // Converting each index to a Command relies on the values running from 0 to command_count - 1
    // without gaps. The round trip would also fail if two commands shared a name, as the lookup
    // can return only one of them.
    for (std::size_t i = 0; i < platform::command_count; ++i) {
        auto command = static_cast<platform::Command>(i);
        EXPECT_EQ(platform::match_command(platform::command_name(command)), command);
    }
}

TEST(CommandRouter, DeclinesKnownNamesWithoutHandler) {
    platform::CommandTable empty;
    platform::Runtime runtime(1, 1);
    auto [call, sink] = make_call("play");
    EXPECT_FALSE(platform::dispatch_command(empty, runtime, call));
    // Declining must leave the call unanswered, so that whoever dispatched it can still give the
    // one reply.
    EXPECT_EQ(sink->answers(), 0);
}

TEST(CommandRouter, HandlerExceptionsBecomeTheFailureText) {
    platform::CommandTable table;
    // The exception text is expected unchanged, without the "invalid args" wording that decoding
    // errors get.
    table.set(platform::Command::play, platform::Runs::player, [](platform::Call&) {
        throw std::runtime_error("poisoned lock: another task failed inside");
    });
    platform::Runtime runtime(1, 1);
    auto [call, sink] = make_call("play");
    ASSERT_TRUE(platform::dispatch_command(table, runtime, call));
    auto reply = sink->wait();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->failure, "poisoned lock: another task failed inside");
}

TEST(CommandRouter, ChannelMessagesPrecedeTheReply) {
    auto table = decoding_table();
    platform::Runtime runtime(2, 1);
    // The number after the colon is the channel id, which is why the messages are read back under
    // 7.
    auto [call, sink] =
        make_call("scan_filesystem", {{"rootPath", "/m"}, {"onEvent", "__CHANNEL__:7"}});
    ASSERT_TRUE(platform::dispatch_command(table, runtime, call));
    ASSERT_TRUE(sink->wait());
    auto messages = sink->messages(7);
    ASSERT_EQ(messages.size(), 5u);
    // Message indexes count up from 0 in sending order.
    for (std::size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(messages[i].first, i);
    // Equal to the total of five, so no message came after the reply.
    EXPECT_EQ(sink->messages_before_reply(), 5u);
}

TEST(CommandRouter, ChannelArgumentMustBeAChannel) {
    auto table = decoding_table();
    platform::Runtime runtime(1, 1);
    // rootPath is valid and decoded first, so the failure can come only from onEvent, before the
    // handler sends anything.
    auto [call, sink] = make_call("scan_filesystem", {{"rootPath", "/m"}, {"onEvent", "nope"}});
    ASSERT_TRUE(platform::dispatch_command(table, runtime, call));
    auto reply = sink->wait();
    ASSERT_TRUE(reply);
    EXPECT_EQ(
        reply->failure,
        "invalid args `onEvent` for command `scan_filesystem`: invalid value: expected a channel");
}

TEST(CommandRouter, PlayerCommandsRunInArrivalOrder) {
    platform::CommandTable table;
    // The mutex, the list and the table are declared before the runtime and so are destroyed after
    // it, which keeps the references held by the handler valid while the runtime shuts down.
    std::mutex m;
    std::vector<int> order;
    table.set(platform::Command::seek_index, platform::Runs::player,
              platform::returning([&](platform::Call& c) {
                  auto i = platform::decode_u64(c, "index");
                  // The first call is made the slowest: if player commands ran side by side, 1, 2
                  // and 3 would be recorded before 0.
                  if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                  // The lock is taken after the sleep on purpose. Held during it, the mutex would
                  // make the other calls queue behind 0 and hide an overlap.
                  std::lock_guard lock(m);
                  order.push_back(static_cast<int>(i));
                  return json(nullptr);
              }));
    platform::Runtime runtime(4, 1);
    std::vector<std::shared_ptr<test_support::CaptureSink>> sinks;
    for (int i = 0; i < 20; ++i) {
        auto [call, sink] = make_call("seek_index", {{"index", i}});
        ASSERT_TRUE(platform::dispatch_command(table, runtime, call));
        sinks.push_back(sink);
    }
    // Each reply follows its handler's push_back, so once all have arrived the list is complete
    // and can be read without the mutex.
    for (auto& s : sinks) ASSERT_TRUE(s->wait());
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
}
