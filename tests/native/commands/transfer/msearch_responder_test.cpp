/*
 * Tests the responder that answers M-SEARCH datagrams on UDP port 1900 with the URL of the export
 * download. The first tests call its datagram filter, reply builder and rate limiter directly; the
 * others run it inside a network namespace, where port 1900 can be bound and probed. On loopback,
 * ResponderRig owns the running responder and Searcher plays the client, while the two-host tests
 * send their searches from shell commands in the second host. Output capture starts before the
 * responder does, because its log lines would otherwise be missed or mixed into the test output.
 */
#include "commands/transfer/msearch_responder.hpp"
#include "commands/transfer/app_state.hpp"
#include "commands/transfer/export_server.hpp"
#include "commands/transfer/netns.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

using namespace zelvic;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string export_search =
    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
    "ST: urn:zelvic-org:service:export:1\r\n\r\n";

// The address, port, uuid and code are the values that ResponderRig passes to the responder, so a
// change there must be repeated here. Seven text lines and the closing blank one make the eight
// lines.
const std::string expected_reply =
    "HTTP/1.1 200 OK\r\n"
    "CACHE-CONTROL: max-age=60\r\n"
    "LOCATION: http://198.18.0.1:41235/download/db\r\n"
    "ST: urn:zelvic-org:service:export:1\r\n"
    "USN: uuid:0f8fad5b-d9cb-469f-a165-70867728950e::urn:zelvic-org:service:export:1\r\n"
    "X-ZELVIC-CODE: 0042\r\n"
    "EXT:\r\n"
    "\r\n";

TEST(MsearchResponder, TellsExportSearchesFromOtherDatagrams) {
    // The service name is looked for as case-sensitive text in the whole datagram: it counts in
    // USER-AGENT even though ST is x, but not in upper case. A lower-case m-search or a NOTIFY is
    // refused although it carries the right name.
    const std::pair<std::string, bool> cases[] = {
        {export_search, true},
        {"M-SEARCH * HTTP/1.1\r\nST: ssdp:all\r\n\r\n", true},
        {"M-SEARCH * HTTP/1.1\r\nUSER-AGENT: finder urn:zelvic-org:service:export:1\r\nST: "
         "x\r\n\r\n",
         true},
        {"M-SEARCH * HTTP/1.1\r\nST: upnp:rootdevice\r\n\r\n", false},
        {"m-search * HTTP/1.1\r\nST: urn:zelvic-org:service:export:1\r\n\r\n", false},
        {"NOTIFY * HTTP/1.1\r\nNT: urn:zelvic-org:service:export:1\r\n\r\n", false},
        {"M-SEARCH * HTTP/1.1\r\nST: URN:ZELVIC-ORG:SERVICE:EXPORT:1\r\n\r\n", false},
        {"", false},
    };
    for (const auto& [datagram, answered] : cases)
        EXPECT_EQ(transfer::is_export_search(datagram), answered) << datagram;
}

TEST(MsearchResponder, ReplyHasTheEightLines) {
    EXPECT_EQ(transfer::msearch_reply("198.18.0.1", 41235, "0f8fad5b-d9cb-469f-a165-70867728950e",
                                      "0042"),
              expected_reply);
}

TEST(MsearchResponder, LimitsAnswersPerSenderPerSecond) {
    transfer::AnswerLimiter limiter;
    // Time is passed in as a value, so the test needs no sleeps and cannot fail on a slow machine.
    // The 100 s keep t0 away from the clock's zero point.
    const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
    // Ten calls from t0 to t0 + 90 ms use up the sender's budget, so the one at 500 ms is refused.
    // At exactly t0 + 1 s the sender is allowed again.
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(limiter.allow(1, t0 + i * 10ms)) << i;
    EXPECT_FALSE(limiter.allow(1, t0 + 500ms));
    EXPECT_TRUE(limiter.allow(2, t0 + 500ms)) << "another sender has its own budget";
    EXPECT_TRUE(limiter.allow(1, t0 + 1s)) << "a new second";
}

TEST(MsearchResponder, AFloodOfSendersDoesNotResetTheOthersLimit) {
    transfer::AnswerLimiter limiter;
    const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(limiter.allow(1, t0 + 1ms));
    // Adds 5998 other senders within the same second. Their results are not checked, since only
    // sender 1 matters: having used its ten answers, it must still be refused at 3 ms.
    for (std::uint32_t sender = 2; sender < 6000; ++sender) limiter.allow(sender, t0 + 2ms);
    EXPECT_FALSE(limiter.allow(1, t0 + 3ms)) << "its window was thrown away with the others";
}

// A searcher on loopback.
class Searcher {
  public:
    // Leaves the port at zero, so the kernel picks a free one, and reads it back with getsockname.
    // The tests need that number to recognise this searcher in the responder's log.
    Searcher() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &any.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any);
        // An in-out argument: getsockname reads the buffer size from it and writes the address
        // length back, so it must be set first.
        socklen_t length = sizeof any;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&any), &length);
        port = ntohs(any.sin_port);
    }
    ~Searcher() { ::close(fd_); }
    void send(const std::string& datagram, const char* to_address = "127.0.0.1") const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(1900);
        ::inet_pton(AF_INET, to_address, &to.sin_addr);
        ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
    }
    // Polls first so that recv does not block when no reply comes. A timeout and a receive error
    // both give nullopt, while an empty datagram would give an empty string.
    std::optional<std::string> receive(int timeout_ms = 2000) const {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) != 1) return std::nullopt;
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0) return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(n));
    }
    std::uint16_t port = 0;

  private:
    int fd_ = -1;
};

struct ResponderRig {
    ResponderRig() {
        handle = transfer::run_msearch_responder(runtime.io(), "198.18.0.1", 41235,
                                                 "0f8fad5b-d9cb-469f-a165-70867728950e", "0042");
    }
    ~ResponderRig() { stop(); }
    // The abort must come first, as join alone would wait for a responder that goes on listening.
    // A test that calls stop itself makes both calls run a second time from the destructor.
    void stop() {
        handle.abort();
        handle.join();
    }
    // Declared before handle on purpose: members are destroyed in reverse order, so the runtime
    // outlives the handle of the task that runs on it.
    platform::Runtime runtime{1, 1};
    platform::TaskHandle handle;
};

const std::vector<std::string> loopback = {test_support::loopback_with_multicast};

TEST(MsearchResponder, AnswersSearchesForTheExportServiceOnly) {
    ZELVIC_IN_NETNS(loopback, [] {
        testing::internal::CaptureStdout();
        // Held in an optional so that the test can end the responder with reset before it reads
        // the captured output, when no further line can appear.
        std::optional<ResponderRig> rig;
        rig.emplace();
        Searcher searcher;
        searcher.send(export_search);
        EXPECT_EQ(searcher.receive(), expected_reply);
        searcher.send("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nST: ssdp:all\r\n\r\n");
        EXPECT_EQ(searcher.receive(), expected_reply);

        // The last datagram names the right service but carries the bytes FF FE, which are not
        // valid UTF-8, and must be ignored for that.
        for (const std::string ignored : {
                 std::string("M-SEARCH * HTTP/1.1\r\nST: upnp:rootdevice\r\n\r\n"),
                 std::string("m-search * HTTP/1.1\r\nST: urn:zelvic-org:service:export:1\r\n\r\n"),
                 std::string("NOTIFY * HTTP/1.1\r\nNT: urn:zelvic-org:service:export:1\r\n\r\n"),
                 std::string("M-SEARCH * HTTP/1.1\r\nST: urn:zelvic-org:service:export:1\r\nX: "
                             "\xFF\xFE\r\n\r\n"),
             }) {
            searcher.send(ignored);
            // Silence is the expected result, so each case waits out the whole timeout; 300 ms
            // keeps the four of them to 1.2 s.
            EXPECT_EQ(searcher.receive(300), std::nullopt) << ignored;
        }
        rig.reset();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_THAT(out, testing::HasSubstr("MSearch: listening on 0.0.0.0:1900 (code=0042)\n"));
        const std::string responding =
            "MSearch: responding to 127.0.0.1:" + std::to_string(searcher.port) + "\n";
        // One listening line and two responding lines. The four ignored datagrams must leave no
        // trace in the log.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
        // find and rfind give different positions only if the line occurs at least twice. With the
        // total of three lines, that makes exactly two.
        EXPECT_NE(out.find(responding), out.rfind(responding))
            << "two answered searches, two lines:\n"
            << out;
    });
}

TEST(MsearchResponder, AnswersOneSenderAtMostTenTimesASecond) {
    ZELVIC_IN_NETNS(loopback, [] {
        testing::internal::CaptureStdout();
        ResponderRig rig;
        Searcher searcher;
        // Nothing has been sent yet, so a datagram arriving here would spoil the count below.
        ASSERT_EQ(searcher.receive(100), std::nullopt);
        // The searches go out back to back without waiting for replies, so that all fifteen fall
        // into one second of the limiter. The counting loop then ends at the first 500 ms without
        // a reply.
        for (int i = 0; i < 15; ++i) searcher.send(export_search);
        int replies = 0;
        while (searcher.receive(500)) ++replies;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(replies, 10);
    });
}

TEST(MsearchResponder, ReportsATakenPortAndEnds) {
    ZELVIC_IN_NETNS(loopback, [] {
        const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);  // no reuse: the port cannot be shared
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(1900);
        // The address was left zero, which is the wildcard, so this socket holds port 1900 on
        // every local IPv4 address.
        ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);

        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        platform::Runtime runtime(1, 1);
        // Started without ResponderRig because its stop would abort the task. Here join must
        // return only because the failed bind ended it.
        auto handle =
            transfer::run_msearch_responder(runtime.io(), "198.18.0.1", 41235, "u", "0042");
        handle.join();  // ends by itself
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "MSearch: bind failed: Address already in use (os error 98)\n");
        ::close(holder);
    });
}

TEST(MsearchResponder, AbortClosesTheSocket) {
    ZELVIC_IN_NETNS(loopback, [] {
        testing::internal::CaptureStdout();
        ResponderRig rig;
        Searcher searcher;
        searcher.send(export_search);
        // The reply proves that the responder really held the port. Without this check the bind
        // below could succeed just because the responder had never started.
        ASSERT_TRUE(searcher.receive());
        rig.stop();
        testing::internal::GetCapturedStdout();
        // No address reuse is set, so the bind fails if the responder's socket is still open. stop
        // has already joined the task, so no wait is needed.
        const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(1900);
        EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&where), sizeof where), 0)
            << "port 1900 still held";
        ::close(s);
    });
}

// Only searchers on a subnet the host is attached to get an answer: a datagram from a routed
// address (one hop away, as from the internet through a router) is ignored.
TEST(MsearchResponder, IgnoresSendersBeyondTheConnectedSubnets) {
    test_support::TwoHosts hosts;
    if (!hosts.ok()) GTEST_SKIP() << "named network namespaces need root";
    // Host b owns this address on its loopback, outside the subnet of the link, so host a sees it
    // as the address of a distant sender.
    ASSERT_EQ(test_support::shell(hosts.in_b("ip addr add 203.0.113.5/32 dev lo")), 0);
    // Sends one search from `source` in host b; prints the reply's first line, if any.
    auto search_from = [&](const std::string& source) {
        // The script sits inside shell double quotes, so its own strings use single quotes. The
        // doubled backslashes reach Python as escapes, while the plain \n before try is a real
        // line break, as a try block cannot follow a semicolon. A timeout is an OSError and prints
        // no answer.
        return test_support::shell_output(
            hosts.in_b("python3 -c \"import socket; s=socket.socket(socket.AF_INET, "
                       "socket.SOCK_DGRAM); s.bind(('" +
                       source +
                       "', 0)); s.settimeout(1.5); s.sendto(b'M-SEARCH * HTTP/1.1\\r\\nST: "
                       "ssdp:all\\r\\n\\r\\n', "
                       "('198.18.0.1', 1900));\ntry: "
                       "print(s.recv(2048).split(b'\\r\\n')[0].decode())\nexcept OSError: "
                       "print('no answer')\""));
    };
    ZELVIC_IN_NETNS(
        {},
        [&] {
            testing::internal::CaptureStdout();
            ResponderRig rig;
            const std::string routed = search_from("203.0.113.5");
            // The control case: an answer to the neighbour shows that the responder was running,
            // so the silence towards the routed address is due to its source.
            const std::string neighbour = search_from("198.18.0.2");
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(routed, "no answer\n");
            EXPECT_EQ(neighbour, "HTTP/1.1 200 OK\n");
        },
        hosts.a);
}

// A real SSDP client on a second host finds the share by multicast, and curl fetches the file.
TEST(MsearchResponder, PeerOnTheLinkFindsTheShareAndDownloadsIt) {
    if (test_support::shell("command -v gssdp-discover >/dev/null && command -v curl >/dev/null") !=
        0)
        GTEST_SKIP() << "gssdp-discover (gupnp-tools) and curl are needed";
    test_support::TwoHosts hosts;
    if (!hosts.ok()) GTEST_SKIP() << "named network namespaces need root";

    // mkdtemp replaces the X characters in place, so the pattern must be a writable array and not
    // a string literal.
    char pattern[] = "/tmp/zelvic-share-XXXXXX";
    const fs::path root = ::mkdtemp(pattern);
    fs::create_directories(root / "exports");
    // Builds about 489,000 bytes of JSON with non-ASCII titles, so that a truncated or re-encoded
    // download shows up in the comparison.
    std::string library = "{\"version\":53,\"albums\":[";
    for (int i = 0; i < 20000; ++i)
        library += (i ? "," : "") + std::string("{\"title\":\"Ágæt ") + std::to_string(i) + "\"}";
    library += "]}";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the server starts.
    std::ofstream(root / "exports" / "sync-database.json", std::ios::binary) << library;

    ZELVIC_IN_NETNS(
        {},
        [&] {
            platform::Runtime runtime(2, 2);
            transfer::AppState state;
            testing::internal::CaptureStdout();
            std::string started;
            try {
                started = transfer::start_export_server(
                    state, {runtime.io(), runtime.blocking(), root / "exports"},
                    (root / "exports" / "sync-database.json").string());
            } catch (const std::exception& e) {
                // Keeps the error text in place of the JSON, so the accept check below fails and
                // prints it, and the capture and the server are still wound up in order.
                started = e.what();
            }
            const std::string found = test_support::shell_output(
                hosts.in_b("gssdp-discover -i " + hosts.link_b +
                           " -t urn:zelvic-org:service:export:1 -n 3 2>/dev/null"));
            // Network namespaces share the file system, so the file that curl writes in host b can
            // be read from here.
            const std::string fetched = (root / "fetched.json").string();
            const int curl = test_support::shell(
                hosts.in_b("curl -sf -o " + fetched + " http://198.18.0.1:41235/download/db"));
            // The server is stopped and the capture ended before the first check, because a
            // failing ASSERT leaves the lambda at once and would skip both.
            transfer::stop_export_server(state);
            const std::string out = testing::internal::GetCapturedStdout();

            ASSERT_TRUE(nlohmann::json::accept(started)) << started;
            EXPECT_EQ(nlohmann::json::parse(started)["url"], "http://198.18.0.1:41235/download/db");
            EXPECT_THAT(found, testing::HasSubstr("Location: http://198.18.0.1:41235/download/db"));
            EXPECT_THAT(found, testing::HasSubstr("::urn:zelvic-org:service:export:1"));
            EXPECT_EQ(curl, 0);
            // Compared inside EXPECT_TRUE so that a mismatch does not print both texts in full.
            EXPECT_TRUE(test_support::read_text_file(fetched) == library) << "the download differs";
            // The text stops at the colon because the discovery client's port is not known in
            // advance.
            EXPECT_THAT(out, testing::HasSubstr("MSearch: responding to 198.18.0.2:"));
        },
        hosts.a);
    fs::remove_all(root);
}

}  // namespace
