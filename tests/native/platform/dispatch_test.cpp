#include "platform/dispatch.hpp"

#include <gtest/gtest.h>

using namespace zelvic::platform;

namespace {

// The messages a script hands to the page's dispatcher, in order.
std::vector<json> messages_of(const std::string& script) {
    const auto open = script.find("of[");
    const auto close = script.rfind("])try{");
    EXPECT_NE(open, std::string::npos);
    EXPECT_NE(close, std::string::npos);
    return json::parse(script.substr(open + 2, close - open - 1)).get<std::vector<json>>();
}

json channel_message(int index, std::size_t size = 10) {
    return json{{"t", "channel"}, {"id", 7}, {"index", index}, {"message", std::string(size, 'x')}};
}

}  // namespace

TEST(DispatchQueue, KeepsTheOrderAcrossScriptsOfBoundedSize) {
    DispatchQueue queue;
    std::vector<json> sent;
    for (int i = 0; i < 200; ++i) {
        sent.push_back(channel_message(i, 100 + i % 7));
        queue.push(sent.back());
    }
    const auto scripts = queue.take_scripts(4096);
    EXPECT_GT(scripts.size(), 1u);
    std::vector<json> delivered;
    for (const auto& script : scripts) {
        EXPECT_LE(script.size(), 4096u);
        for (auto& m : messages_of(script)) delivered.push_back(std::move(m));
    }
    EXPECT_EQ(delivered, sent);
    EXPECT_TRUE(queue.empty());
    EXPECT_TRUE(queue.take_scripts().empty());
}

TEST(DispatchQueue, AMessageLargerThanTheBoundTravelsAlone) {
    DispatchQueue queue;
    queue.push(channel_message(0));
    queue.push(channel_message(1, 10000));
    queue.push(channel_message(2));
    const auto scripts = queue.take_scripts(1024);
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_EQ(messages_of(scripts[1]), std::vector<json>{channel_message(1, 10000)});
}

TEST(DispatchQueue, TextThatIsNotUtf8IsReplacedNotDropped) {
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
