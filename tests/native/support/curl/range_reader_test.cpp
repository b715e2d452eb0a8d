// The streaming reader against servers that take byte ranges, ignore them, or refuse them,
// with the body held back part-way so that what comes from where can be told apart.

#include "support/curl/range_reader.hpp"

#include "commands/audio_player/player_rig.hpp"

#include <gtest/gtest.h>

#include <future>

using namespace zelvic;
using namespace zelvic::player_test;
using support::curl::RangeLimits;
using support::curl::RangeReader;
using support::curl::StopSignal;
using support::curl::TransferFailure;

namespace {

// Bytes that differ from place to place, so a byte read from the wrong offset shows.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    std::uint32_t x = 7;
    for (char& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// Up to `n` bytes from `offset`, fewer where the body ends or breaks off.
std::string read_span(RangeReader& reader, std::uint64_t offset, std::size_t n) {
    std::string out;
    std::vector<std::uint8_t> buf(64 * 1024);
    while (out.size() < n) {
        const long got =
            reader.read(offset + out.size(), buf.data(), std::min(buf.size(), n - out.size()));
        if (got <= 0) break;
        out.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(got));
    }
    return out;
}

bool ready_soon(std::future<std::string>& f) {
    return f.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

}  // namespace

TEST(RangeReader, ReadsAnywhereWhateverTheServerDoesWithRanges) {
    const std::string body = pattern(3'000'000);
    const std::uint64_t far = 2'000'000;
    struct Case {
        const char* name;
        bool ranges;
        const char* accept_ranges;
        // How the bytes far ahead come: a 206 while the start is still held, or (the server
        // gives no parts) by reading on once the body goes on.
        bool far_read_needs_the_rest;
        int range_status;  // what a request for a part got; 0: none was sent
    };
    const std::vector<Case> cases = {
        {"byte ranges", true, "", false, 206},
        {"no word on ranges, Range ignored", false, "", true, 200},
        {"Accept-Ranges: none", false, "none", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttp http;
        LoopbackHttp::Route route{200, body, "audio/flac", {}, {}};
        route.ranges = c.ranges;
        route.accept_ranges = c.accept_ranges;
        route.hold_after = 100'000;
        http.route("/t", route);
        RangeReader reader(http.url("/t"), RangeLimits{});

        // The start is there before the body is complete.
        EXPECT_EQ(read_span(reader, 0, 1000), body.substr(0, 1000));
        auto ahead = std::async(std::launch::async, [&] { return read_span(reader, far, 5000); });
        if (c.far_read_needs_the_rest) {
            // Held back: those bytes cannot have come yet.
            EXPECT_NE(ahead.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
            // A server that may take parts is asked for one before the rest comes; released
            // earlier, the reader could reach the bytes by reading on and never ask.
            if (c.range_status != 0) {
                EXPECT_TRUE(eventually([&] {
                    for (const auto& seen : http.seen("/t"))
                        if (seen.range_from) return true;
                    return false;
                })) << "no request for a part";
            }
            http.release("/t");
        }
        ASSERT_TRUE(ready_soon(ahead)) << "the read far ahead never came back";
        EXPECT_EQ(ahead.get(), body.substr(far, 5000));
        http.release("/t");

        // Everything, in pieces, is the body; its length is known.
        auto whole =
            std::async(std::launch::async, [&] { return read_span(reader, 0, body.size() + 100); });
        ASSERT_TRUE(ready_soon(whole));
        EXPECT_TRUE(whole.get() == body);
        EXPECT_EQ(reader.size(), std::optional<std::uint64_t>(body.size()));
        std::uint8_t byte = 0;
        EXPECT_EQ(reader.read(body.size(), &byte, 1), 0);
        EXPECT_FALSE(reader.failure().has_value());

        int status = 0;
        for (const auto& seen : http.seen("/t"))
            if (seen.range_from) status = seen.status;
        EXPECT_EQ(status, c.range_status);
    }
}

TEST(RangeReader, FailuresSayWhatBrokeOff) {
    const std::string body = pattern(200'000);
    LoopbackHttp http;
    http.route("/stall", LoopbackHttp::Route{200, body, "audio/flac", {}, std::size_t{1000}});
    http.route("/big", LoopbackHttp::Route{200, body, "audio/flac", {}, {}});
    const int closed_port = [] {
        LoopbackHttp gone;
        return std::stoi(gone.url("").substr(std::string("http://127.0.0.1:").size()));
    }();
    using Kind = TransferFailure::Kind;
    struct Case {
        std::string url;
        RangeLimits limits;
        std::size_t readable;  // bytes that come before the failure
        Kind kind;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:" + std::to_string(closed_port) + "/t", {}, 0, Kind::connection},
        {"ftp://127.0.0.1/t", {}, 0, Kind::connection},
        {http.url("/stall"), RangeLimits{10'000, 1, 2ull << 30}, 1000, Kind::body},
        {http.url("/big"), RangeLimits{10'000, 30, 199'999}, 0, Kind::too_large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        RangeReader reader(c.url, c.limits);
        EXPECT_EQ(read_span(reader, 0, body.size()), body.substr(0, c.readable));
        std::uint8_t byte = 0;
        EXPECT_EQ(reader.read(c.readable, &byte, 1), -1);
        ASSERT_TRUE(reader.failure().has_value());
        EXPECT_EQ(reader.failure()->kind, c.kind) << reader.failure()->text;
        EXPECT_FALSE(reader.failure()->text.empty());
        // What did arrive stays readable.
        if (c.readable) {
            EXPECT_EQ(read_span(reader, 10, 20), body.substr(10, 20));
        }
    }
}

TEST(RangeReader, RedirectsAreFollowedOnlyToHttp) {
    const std::string body = pattern(10'000);
    LoopbackHttp http;
    http.route("/t", LoopbackHttp::Route{200, body, "audio/flac", {}, {}});
    struct Case {
        std::string to;
        bool arrives;
        std::string refused;  // the scheme the client refuses to go on to
    };
    for (const Case& c :
         {Case{http.url("/t"), true, ""}, Case{"file:///etc/hostname", false, "file"},
          Case{"ftp://127.0.0.1/t", false, "ftp"}}) {
        SCOPED_TRACE(c.to);
        LoopbackHttp::Route hop{302, "", "text/html", {}, {}};
        hop.location = c.to;
        http.route("/hop", hop);
        RangeReader reader(http.url("/hop"), RangeLimits{});
        EXPECT_EQ(read_span(reader, 0, body.size()), c.arrives ? body : "");
        if (!c.arrives) {
            ASSERT_TRUE(reader.failure().has_value());
            EXPECT_EQ(reader.failure()->kind, TransferFailure::Kind::connection);
            // Refused before any connection is tried, not failing to connect.
            EXPECT_NE(reader.failure()->text.find("\"" + c.refused + "\""), std::string::npos)
                << reader.failure()->text;
        }
    }
}

TEST(RangeReader, AStopEndsAWaitingReadAndTheConnection) {
    const std::string body = pattern(500'000);
    LoopbackHttp http;
    LoopbackHttp::Route route{200, body, "audio/flac", {}, {}};
    route.hold_after = 1000;
    http.route("/t", route);
    for (const bool by_signal : {true, false}) {
        SCOPED_TRACE(by_signal ? "stop signal" : "stop()");
        auto signal = std::make_shared<StopSignal>();
        RangeReader reader(http.url("/t"), RangeLimits{}, signal);
        EXPECT_EQ(read_span(reader, 0, 1000), body.substr(0, 1000));
        auto waiting = std::async(std::launch::async, [&] { return read_span(reader, 1000, 10); });
        EXPECT_NE(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
        if (by_signal)
            signal->stop();
        else
            reader.stop();
        ASSERT_TRUE(ready_soon(waiting));
        EXPECT_EQ(waiting.get(), "");
        ASSERT_TRUE(reader.failure().has_value());
        EXPECT_EQ(reader.failure()->kind, TransferFailure::Kind::stopped);
        EXPECT_TRUE(eventually([&] { return http.seen("/t").back().client_hung_up; }));
    }
    // A signal stopped before the reader is made stops it at once.
    auto stopped = std::make_shared<StopSignal>();
    stopped->stop();
    RangeReader late(http.url("/t"), RangeLimits{}, stopped);
    std::uint8_t byte = 0;
    EXPECT_EQ(late.read(0, &byte, 1), -1);
}

TEST(RangeReader, APartFromElsewhereThanAskedIsNotTaken) {
    const std::string body = pattern(3'000'000);
    const std::uint64_t far = 2'000'000;
    struct Case {
        const char* name;
        std::string content_range;
        std::optional<std::size_t> sent_from;
    };
    const std::vector<Case> cases = {
        // Taken at its word, the part's end lies beyond 64 bits.
        {"a part near 2^64", "bytes 18446744073709551000-18446744073709551615/*", std::nullopt},
        // Taken at its word, the byte asked for is asked again, for ever.
        {"the start again", "bytes 0-2999999/3000000", std::size_t{0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttp http;
        LoopbackHttp::Route route{200, body, "audio/flac", {}, {}};
        route.ranges = true;
        route.hold_after = 100'000;
        route.part_content_range = c.content_range;
        route.part_from = c.sent_from;
        http.route("/t", route);
        RangeReader reader(http.url("/t"), RangeLimits{});
        EXPECT_EQ(read_span(reader, 0, 1000), body.substr(0, 1000));
        auto ahead = std::async(std::launch::async, [&] { return read_span(reader, far, 5000); });
        ASSERT_TRUE(eventually([&] {
            for (const auto& seen : http.seen("/t"))
                if (seen.range_from) return true;
            return false;
        }));
        // The server counts as one without ranges: the body is read on from its start.
        http.release("/t");
        ASSERT_TRUE(ready_soon(ahead)) << "the read far ahead never came back";
        EXPECT_TRUE(ahead.get() == body.substr(far, 5000));
        EXPECT_FALSE(reader.failure().has_value()) << reader.failure()->text;
        EXPECT_LE(http.seen("/t").size(), 4u);
    }
}
