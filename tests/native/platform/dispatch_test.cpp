/*
 * Checks how queued messages become scripts for the page. Messages go in through push as JSON or
 * through push_entry as ready-made text, and take_scripts empties the queue into scripts that keep
 * their order and, where possible, a size limit. The tests parse those scripts back and compare
 * them with what was queued.
 */
#include "platform/dispatch.hpp"

#include <gtest/gtest.h>

using namespace zelvic::platform;

namespace {

// The messages a script hands to the page's dispatcher, in order. A script must be one call of
// the delivering global with a JSON list, nothing else, for the engine to read it as JSON.
std::vector<json> messages_of(const std::string& script) {
    const std::string head = "__zelvic_deliver(", tail = ");";
    EXPECT_TRUE(script.starts_with(head) && script.ends_with(tail)) << script;
    const json list =
        json::parse(script.substr(head.size(), script.size() - head.size() - tail.size()));
    EXPECT_TRUE(list.is_array());
    return list.get<std::vector<json>>();
}

// The size sets the length of the text, which lets a test place a message below or above a script
// limit.
json channel_message(int index, std::size_t size = 10) {
    return json{{"t", "channel"}, {"id", 7}, {"index", index}, {"message", std::string(size, 'x')}};
}

}  // namespace

TEST(DispatchQueue, KeepsTheOrderAcrossScriptsOfBoundedSize) {
    DispatchQueue queue;
    std::vector<json> sent;
    for (int i = 0; i < 200; ++i) {
        // Text lengths cycle from 100 to 106. The 200 messages exceed 20000 bytes together, so a
        // limit of 4096 needs at least five scripts.
        sent.push_back(channel_message(i, 100 + i % 7));
        queue.push(sent.back());
    }
    const auto scripts = queue.take_scripts(4096);
    EXPECT_GT(scripts.size(), 1u);
    std::vector<json> delivered;
    for (const auto& script : scripts) {
        // The limit covers the whole script, including the call around the list.
        EXPECT_LE(script.size(), 4096u);
        for (auto& m : messages_of(script)) delivered.push_back(std::move(m));
    }
    EXPECT_EQ(delivered, sent);
    EXPECT_TRUE(queue.empty());
    // Taking from an empty queue gives no scripts at all, not one script with an empty list.
    EXPECT_TRUE(queue.take_scripts().empty());
}

TEST(DispatchQueue, AMessageLargerThanTheBoundTravelsAlone) {
    DispatchQueue queue;
    queue.push(channel_message(0));
    queue.push(channel_message(1, 10000));
    queue.push(channel_message(2));
    const auto scripts = queue.take_scripts(1024);
    // The two small messages would fit in one script, but order forbids joining them across the
    // large one, hence three scripts.
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_EQ(messages_of(scripts[1]), std::vector<json>{channel_message(1, 10000)});
}

TEST(DispatchQueue, TextThatIsNotUtf8IsReplacedNotDropped) {
    // The third argument is already JSON text, quotes included. The byte ff never occurs in UTF-8
    // and becomes U+FFFD, written as ef bf bd.
    EXPECT_EQ(channel_entry(1, 0, "\"a\xff\""),
              "{\"t\":\"channel\",\"id\":1,\"index\":0,\"message\":\"a\xef\xbf\xbd\"}");
    DispatchQueue queue;
    queue.push(json{{"t", "event"},
                    {"event", "e"},
                    {"payload", std::string("a\xff"
                                            "b")}});
    const auto scripts = queue.take_scripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(messages_of(scripts[0])[0]["payload"],
              "a\xef\xbf\xbd"
              "b");
}

TEST(DispatchQueue, ChannelEntriesWrittenAsTextKeepTheirPlaceAmongEvents) {
    // The quotes and the newline need escaping, so text that was escaped twice or not at all would
    // show up.
    const json folder = {{"id", "/m/\"a\""}, {"items", json::array({{{"title", "x\n"}}})}};
    const json event = {{"t", "event"}, {"event", "ssdp-response"}, {"payload", {{"n", 1}}}};
    const json entry = {{"t", "channel"}, {"id", 12}, {"index", 3}, {"message", folder}};
    // This compares text, so key order and escaping must agree with dump, not just the values.
    EXPECT_EQ(channel_entry(12, 3, folder.dump()), entry.dump());

    DispatchQueue queue;
    queue.push(event);
    queue.push_entry(channel_entry(12, 3, folder.dump()));
    queue.push(event);
    const auto scripts = queue.take_scripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(messages_of(scripts[0]), (std::vector<json>{event, entry, event}));
}
