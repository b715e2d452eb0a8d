/*
 * Checks the SSDP search from its separate pieces up to whole searches on a network. The first
 * tests call the request constant, the reply parser, the JSON writer and the location filter
 * directly, mostly with tables of cases. The later ones run run_ssdp_search inside a network
 * namespace: against a scripted device, against nobody, without a route, and against a real
 * minidlnad. There the search works on a Runtime and reports through the two callbacks of a
 * Collector, so a test has to wait for the closing callback before it reads the events or the
 * failure.
 */
#include "commands/ssdp_raw/ssdp_search.hpp"
#include "commands/transfer/netns.hpp"
#include "platform/runtime.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

using namespace zelvic;
using namespace std::chrono_literals;
using ssdp_raw::SsdpResponse;
namespace fs = std::filesystem;

namespace {

TEST(SsdpSearch, RequestIsTheFixedHundredAndOneBytes) {
    EXPECT_EQ(ssdp_raw::msearch_request.size(), 101u);
    // 21 is the 19 characters of the request line plus its CR LF, so a wrong line end fails here
    // too.
    EXPECT_EQ(ssdp_raw::msearch_request.substr(0, 21), "M-SEARCH * HTTP/1.1\r\n");
}

TEST(SsdpSearch, ReadsTheFourHeadersOfAReply) {
    struct Case {
        const char* name;
        std::string text;
        // The values stand in the order location, search_target, server, usn. A header that the
        // text lacks is expected as an empty string, not as an error.
        SsdpResponse expected;
    };
    // Only CR LF separates lines. In the LF-only case the text before the first colon is therefore
    // "HTTP/1.1 200 OK", a line feed and "LOCATION", which matches no header, and all four fields
    // stay empty. When a header comes twice the last one counts, even if its value is empty.
    const Case cases[] = {
        {"a full reply",
         "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: "
         "http://127.0.0.1:8200/rootDesc.xml\r\n"
         "SERVER: Debian/12 DLNADOC/1.50 UPnP/1.0 MiniDLNA/1.3.0\r\nST: upnp:rootdevice\r\n"
         "USN: uuid:4d696e69-444c-164e::upnp:rootdevice\r\n\r\n",
         {"http://127.0.0.1:8200/rootDesc.xml", "upnp:rootdevice",
          "Debian/12 DLNADOC/1.50 UPnP/1.0 MiniDLNA/1.3.0",
          "uuid:4d696e69-444c-164e::upnp:rootdevice"}},
        {"mixed-case names with blanks around the colon",
         "HTTP/1.1 200 OK\r\n  LoCaTiOn \t:   http://h/d.xml  \r\n",
         {"http://h/d.xml", "", "", ""}},
        {"only LOCATION", "LOCATION: http://h/x\r\n", {"http://h/x", "", "", ""}},
        {"LF-only line ends make one line",
         "HTTP/1.1 200 OK\nLOCATION: http://h/x\nST: a\n",
         {"", "", "", ""}},
        {"a bare CR does not end a line either",
         "X: 1\rLOCATION: http://h/x\r\n",
         {"", "", "", ""}},
        {"the text after the last CR LF is a line",
         "ST: a\r\nLOCATION: http://h:1/x",
         {"http://h:1/x", "a", "", ""}},
        {"a later empty line replaces", "LOCATION: http://h/x\r\nLOCATION:\r\n", {"", "", "", ""}},
        {"colons stay in the value",
         "Location: http://[::1]:8200/a:b\r\nUSN: uuid:1::x\r\n",
         {"http://[::1]:8200/a:b", "", "", "uuid:1::x"}},
    };
    for (const auto& c : cases) {
        const auto r = ssdp_raw::parse_ssdp_reply(c.text);
        EXPECT_EQ(r.location, c.expected.location) << c.name;
        EXPECT_EQ(r.search_target, c.expected.search_target) << c.name;
        EXPECT_EQ(r.server, c.expected.server) << c.name;
        EXPECT_EQ(r.usn, c.expected.usn) << c.name;
    }
}

TEST(SsdpSearch, WritesTheEventTextAndKeepsOnlyWebLocations) {
    // The whole text is compared, so the order of the keys matters as well as their values.
    // Non-ASCII letters stay as UTF-8 and only the quotes are escaped.
    EXPECT_EQ(ssdp_raw::ssdp_response_json({"a", "b", "c", "d"}),
              R"({"location":"a","search_target":"b","server":"c","usn":"d"})");
    EXPECT_EQ(ssdp_raw::ssdp_response_json({"http://h/x", "", "Tëst \"q\"", ""}),
              R"({"location":"http://h/x","search_target":"","server":"Tëst \"q\"","usn":""})");

    const std::pair<const char*, bool> locations[] = {
        {"http://127.0.0.1:8200/rootDesc.xml", true},
        {"https://h/d.xml", true},
        {"HTTP://h/d.xml", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"httpx://h", false},
        {"a", false},
        {"", false},
    };
    for (const auto& [location, usable] : locations)
        EXPECT_EQ(ssdp_raw::has_usable_location({location, "", "", ""}), usable) << location;
}

// Collects what a search emits and how it ends.
struct Collector {
    // Guards events, finished and failure, because the callbacks can run on a runtime thread while
    // the test thread waits.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<std::string, nlohmann::json>> events;
    bool finished = false;
    std::optional<std::string> failure;

    // Both callbacks capture this, so the Collector must stay in place and outlive the search that
    // holds them.
    ssdp_raw::Emit emit() {
        return [this](const std::string& e, const nlohmann::json& p) {
            std::lock_guard lock(mutex);
            events.emplace_back(e, p);
        };
    }
    ssdp_raw::Done done() {
        return [this](std::optional<std::string> f) {
            std::lock_guard lock(mutex);
            // The failure is stored before finished is set, under the same lock, so a waiter that
            // sees the end also sees its reason.
            failure = std::move(f);
            finished = true;
            cv.notify_all();
        };
    }
    bool wait(std::chrono::seconds limit = 20s) {
        std::unique_lock lock(mutex);
        // The predicate covers a search that ended before the wait began, as well as spurious
        // wake-ups. The result is false if the limit passes first.
        return cv.wait_for(lock, limit, [&] { return finished; });
    }
};

// A device that joins the SSDP group on lo and answers the first search with `replies`.
class FakeDevice {
  public:
    // The socket is bound and in the group before the constructor returns. A search sent straight
    // afterwards is queued by the kernel even if the thread has not reached poll yet.
    explicit FakeDevice(std::vector<std::string> replies) : replies_(std::move(replies)) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(1900);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where);
        // Without the membership a datagram sent to the group address would not be delivered to
        // this socket. Joining by index picks the interface without needing an address on it.
        ip_mreqn membership{};
        ::inet_pton(AF_INET, "239.255.255.250", &membership.imr_multiaddr);
        membership.imr_ifindex = 1;  // lo
        ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership);
        thread_ = std::thread([this] {
            pollfd p{fd_, POLLIN, 0};
            // Gives up after 10 seconds without a search, so that the join in the destructor
            // cannot hang.
            if (::poll(&p, 1, 10000) != 1) return;
            char buffer[4096];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0,
                                         reinterpret_cast<sockaddr*>(&from), &length);
            // Stored before the first reply goes out, so the request is in place by the time a
            // search has reported a reply.
            if (n > 0) received.assign(buffer, static_cast<std::size_t>(n));
            // One datagram per reply, in the order of the vector, sent back to the port the search
            // came from.
            for (const auto& reply : replies_)
                ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                         length);
        });
    }
    ~FakeDevice() {
        // The thread uses fd_ until it ends, so it is joined before the descriptor is closed.
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    std::string received;

  private:
    std::vector<std::string> replies_;
    int fd_ = -1;
    std::thread thread_;
};

TEST(SsdpSearch, EmitsOneEventPerUsableReplyWithinTheWindow) {
    ZELVIC_IN_NETNS({test_support::loopback_with_multicast}, [] {
        const std::string device =
            "HTTP/1.1 200 OK\r\nLOCATION: http://127.0.0.1:8200/rootDesc.xml\r\n"
            "SERVER: Fake/1\r\nST: upnp:rootdevice\r\nUSN: uuid:1::upnp:rootdevice\r\n\r\n";
        // Exactly 2048 bytes: the tail is 36 bytes long and overwrites the last blanks, which
        // leaves 2012 blanks in front of it.
        std::string exact(2048, ' ');
        const std::string tail = "\r\nLOCATION: http://127.0.0.1/exact\r\n";
        exact.replace(exact.size() - tail.size(), tail.size(), tail);
        // After 2040 blanks and CR LF, only the six bytes "LOCATI" fit within the first 2048, so
        // no complete header name is left.
        std::string cut = std::string(2040, ' ') + "\r\nLOCATION: http://127.0.0.1/lost\r\n";
        const std::string split_line = "LOCATION: http://127.0.0.1/split\r\n";
        // The two bytes of the character sit at offsets 2047 and 2048, so a read of 2048 bytes
        // keeps just the first and the text is no longer valid UTF-8. The LOCATION line is then
        // laid over the leading blanks, which keeps the length and makes the broken character the
        // only reason to drop the reply.
        std::string split = std::string(2047, ' ') + "\xC3\xA9" + "\r\n" + split_line;
        split.replace(0, split_line.size(), split_line);
        FakeDevice fake({
            device,
            "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\n\r\n",           // no LOCATION
            "HTTP/1.1 200 OK\r\nLOCATION: file:///etc/passwd\r\n\r\n",  // not a web address
            "HTTP/1.1 200 OK\r\nLOCATION: http://127.0.0.1/x\r\nX: \xFF\r\n\r\n",  // not UTF-8
            "HTTP/1.1 200 OK\r\nLOCATION: http://192.0.2.9:8200/d.xml\r\n\r\n",    // another host
            exact,   // 2048 bytes, read whole
            cut,     // its LOCATION lies past 2048
            split,   // cut inside a character
            device,  // the same device again
        });
        testing::internal::CaptureStdout();
        platform::Runtime runtime(1, 1);
        Collector c;
        ssdp_raw::run_ssdp_search(runtime.io(), c.emit(), c.done(), 1500ms);
        ASSERT_TRUE(c.wait());
        const std::string out = testing::internal::GetCapturedStdout();

        EXPECT_EQ(fake.received, ssdp_raw::msearch_request);
        EXPECT_EQ(c.failure, std::nullopt);
        EXPECT_EQ(out, "Multicast: Binding to local interface 0.0.0.0:0\n");
        const std::string first =
            R"({"location":"http://127.0.0.1:8200/rootDesc.xml","search_target":"upnp:rootdevice",)"
            R"("server":"Fake/1","usn":"uuid:1::upnp:rootdevice"})";
        // Of the nine replies three survive: the device, the exact one and the device again, since
        // repeated answers are not merged. Each payload is a JSON string holding the object's
        // text, not a JSON object.
        const std::vector<std::pair<std::string, nlohmann::json>> expected = {
            {"ssdp-response", first},
            {"ssdp-response",
             R"({"location":"http://127.0.0.1/exact","search_target":"","server":"","usn":""})"},
            {"ssdp-response", first},
        };
        EXPECT_EQ(c.events, expected);
    });
}

TEST(SsdpSearch, BindsToTheLocalAddressAndEndsQuietlyWithoutReplies) {
    ZELVIC_IN_NETNS({test_support::loopback_with_multicast, test_support::lan_address}, [] {
        testing::internal::CaptureStdout();
        platform::Runtime runtime(1, 1);
        Collector c;
        // Nobody answers here, so the window simply runs out. That counts as a normal end: no
        // failure and no event.
        ssdp_raw::run_ssdp_search(runtime.io(), c.emit(), c.done(), 1000ms);
        ASSERT_TRUE(c.wait());
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Multicast: Binding to local interface 198.18.0.1:0\n");
        EXPECT_EQ(c.failure, std::nullopt);
        EXPECT_TRUE(c.events.empty());
    });
}

TEST(SsdpSearch, ASendWithoutARouteFailsWithOneErrorEvent) {
    // The loopback interface is up but has no route for the multicast group, so it is the send
    // that fails, after the bind has already printed its line.
    ZELVIC_IN_NETNS({"ip link set lo up"}, [] {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        platform::Runtime runtime(1, 1);
        Collector c;
        ssdp_raw::run_ssdp_search(runtime.io(), c.emit(), c.done(), 1000ms);
        ASSERT_TRUE(c.wait());
        // The same text is expected in three places: on stderr with a line end, as the failure
        // given to the done callback, and as the payload of the single ssdp-error event.
        const std::string message =
            "Failed to send M-SEARCH multicast packet: Network is unreachable (os error 101)";
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Multicast: Binding to local interface 0.0.0.0:0\n");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), message + "\n");
        EXPECT_EQ(c.failure, message);
        const std::vector<std::pair<std::string, nlohmann::json>> expected = {
            {"ssdp-error", message}};
        EXPECT_EQ(c.events, expected);
    });
}

// A real media server, started with its own configuration inside the namespace.
TEST(SsdpSearch, FindsARealMinidlna) {
    if (test_support::shell("command -v minidlnad >/dev/null") != 0)
        GTEST_SKIP() << "minidlna is needed";
    ZELVIC_IN_NETNS({test_support::loopback_with_multicast}, [] {
        // A writable array, because mkdtemp replaces the six X characters in place.
        char pattern[] = "/tmp/zelvic-minidlna-XXXXXX";
        const fs::path dir = ::mkdtemp(pattern);
        fs::create_directories(dir / "media");
        fs::create_directories(dir / "db");
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before minidlnad reads it. The port has to agree with the URLs used below.
        std::ofstream(dir / "minidlna.conf")
            << "media_dir=A," << (dir / "media").string() << "\n"
            << "db_dir=" << (dir / "db").string() << "\nlog_dir=" << dir.string()
            << "\nport=8200\nnetwork_interface=lo\nfriendly_name=Zelvic Test\n"
               "inotify=no\n";
        const std::string pid_file = (dir / "minidlna.pid").string();
        ASSERT_EQ(test_support::shell("minidlnad -f " + (dir / "minidlna.conf").string() + " -P " +
                                      pid_file + " >/dev/null 2>&1"),
                  0);
        // Ready once its HTTP port answers.
        bool ready = false;
        // Up to 100 tries with 100 ms between them, so roughly ten seconds plus the time curl
        // takes.
        for (int i = 0; i < 100 && !ready; ++i) {
            ready = test_support::shell(
                        "curl -sf -o /dev/null http://127.0.0.1:8200/rootDesc.xml") == 0;
            if (!ready) std::this_thread::sleep_for(100ms);
        }
        // Not an ASSERT, which would return at once and skip the kill and the clean-up further
        // down.
        EXPECT_TRUE(ready);

        testing::internal::CaptureStdout();
        platform::Runtime runtime(1, 1);
        Collector c;
        // No window is passed, so this is the one search here that runs with the default length.
        ssdp_raw::run_ssdp_search(runtime.io(), c.emit(), c.done());
        EXPECT_TRUE(c.wait());
        testing::internal::GetCapturedStdout();
        test_support::shell("kill $(cat " + pid_file + ") 2>/dev/null");

        EXPECT_EQ(c.failure, std::nullopt);
        bool found = false;
        for (const auto& [event, payload] : c.events) {
            EXPECT_EQ(event, "ssdp-response");
            // The payload is a string, so it has to be parsed again to reach the fields.
            const auto r = nlohmann::json::parse(payload.get<std::string>());
            // Other replies may arrive too. One that has both this location and this search target
            // is enough.
            if (r["location"] == "http://127.0.0.1:8200/rootDesc.xml" &&
                r["search_target"] == "upnp:rootdevice") {
                found = true;
                EXPECT_THAT(r["server"].get<std::string>(), testing::HasSubstr("MiniDLNA"));
                EXPECT_THAT(r["usn"].get<std::string>(), testing::EndsWith("::upnp:rootdevice"));
            }
        }
        EXPECT_TRUE(found) << c.events.size() << " events";
        // Waits up to about five seconds for the pid file to go, which shows that the daemon has
        // ended, so the folder is not deleted under a process still using it.
        for (int i = 0; i < 50 && test_support::shell("test -e " + pid_file) == 0; ++i)
            std::this_thread::sleep_for(100ms);
        fs::remove_all(dir);
    });
}

}  // namespace

TEST(SsdpSearch, ALocationMustNameTheDeviceThatAnswered) {
    const auto sender = boost::asio::ip::make_address("192.0.2.7");
    struct Case {
        const char* location;
        bool taken;
    };
    for (const Case& c :
         {Case{"http://192.0.2.7:8200/rootDesc.xml", true}, Case{"HTTPS://192.0.2.7/d.xml", true},
          Case{"http://192.0.2.7", true}, Case{"http://[::ffff:192.0.2.7]:80/d.xml", true},
          Case{"http://192.0.2.8:8200/rootDesc.xml", false},
          Case{"http://127.0.0.1:41235/download/db", false},
          Case{"http://router.local/d.xml", false}, Case{"http://192.0.2.7@10.0.0.1/d.xml", false},
          Case{"http://[::1]/d.xml", false}}) {
        EXPECT_EQ(ssdp_raw::location_is_from(c.location, sender), c.taken) << c.location;
    }
    // On loopback every address is this machine.
    const auto local = boost::asio::ip::make_address("127.0.0.1");
    EXPECT_TRUE(ssdp_raw::location_is_from("http://127.0.0.2:49152/description.xml", local));
    EXPECT_FALSE(ssdp_raw::location_is_from("http://192.0.2.7/d.xml", local));
}
