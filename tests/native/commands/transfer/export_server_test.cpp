/*
 * Checks how an export is shared over HTTP and advertised over SSDP, in two layers. The
 * ExportServer tests run the HTTP server alone through ServerRig, on a loopback port picked by the
 * system, and talk to it over real sockets. The ExportCommands tests start and stop whole shares
 * on an AppState; since these use fixed ports, they run in network namespaces. Each rig owns the
 * runtime and the data folder that its share works with, and its destructor ends the share before
 * those members are destroyed.
 */
#include "commands/transfer/export_server.hpp"
#include "commands/transfer/http_client.hpp"
#include "commands/transfer/msearch_responder.hpp"
#include "commands/transfer/netns.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

using namespace zelvic;
using namespace std::chrono_literals;
using test_support::http_exchange;
using test_support::RawConnection;
namespace fs = std::filesystem;

namespace {

// A private $APPLOCALDATA with its exports folder.
struct DataFolder {
    DataFolder() {
        char pattern[] = "/tmp/zelvic-export-XXXXXX";
        root = ::mkdtemp(pattern);
        // The exports folder lies below root, so a test can put a file in root that is outside the
        // exports and is still cleaned up.
        exports = root / "exports";
        fs::create_directories(exports);
    }
    ~DataFolder() {
        // The overload with an error code does not throw on a file system error, which matters in
        // a destructor.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path write(const fs::path& where, const std::string& bytes) const {
        // The temporary stream is closed at the end of the statement, so the next request finds
        // the complete bytes. An existing file is replaced.
        std::ofstream(where, std::ios::binary | std::ios::trunc) << bytes;
        return where;
    }
    fs::path root, exports;
};

// A library file with text beyond ASCII, larger than one socket buffer.
std::string sample_library() {
    // The letters beyond ASCII make the byte count larger than the character count, so a
    // Content-Length counted in characters would be caught. With 4000 albums of more than 50 bytes
    // each the text exceeds 200 KB.
    std::string text = R"({"version":53,"export_date":"2026-12-21_10:00","albums":[)";
    for (int i = 0; i < 4000; ++i) {
        if (i) text += ',';
        text += R"({"title":"Café – 東京 )" + std::to_string(i) + R"(","artist":"Sigur Rós"})";
    }
    return text + "]}";
}

// The HTTP server alone, on an ephemeral loopback port.
struct ServerRig {
    explicit ServerRig(std::string file = "sync-database.json",
                       transfer::ServerLimits limits = {}) {
        // Port 0 lets the system choose a free port, so these tests do not collide with each other
        // or with a running share.
        auto listener = transfer::bind_export_listener(runtime.io(),
                                                       boost::asio::ip::address_v4::loopback(), 0);
        // Read now, because the listener is moved into the server below.
        port = listener.local_endpoint().port();
        // Only the path is formed here. The file does not exist until a test writes it, which the
        // tests of unreadable files rely on.
        path = folder.exports / file;
        handle = transfer::run_export_http_server(
            transfer::ExportContext{runtime.io(), runtime.blocking(), folder.exports, limits},
            std::move(listener), path.string());
    }
    ~ServerRig() {
        // The abort only asks the server to stop, and the join waits for it. After that the folder
        // and the runtime can be destroyed.
        handle.abort();
        handle.join();
    }
    test_support::HttpAnswer get(const std::string& target = "/download/db",
                                 const std::string& method = "GET") {
        return http_exchange(port, method, target);
    }

    // The order of these members matters: the constructor uses runtime and folder, and being
    // declared first they are destroyed last, after the handle.
    platform::Runtime runtime{2, 2};
    DataFolder folder;
    fs::path path;
    std::uint16_t port = 0;
    platform::TaskHandle handle;
};

TEST(ExportServer, ServesTheFileByteForByteForGetAndHead) {
    ServerRig rig;
    const std::string library = sample_library();
    rig.folder.write(rig.path, library);

    // The query is not part of the path match, so a target with a code gets the same file.
    for (const char* target : {"/download/db", "/download/db?code=1234"}) {
        auto answer = rig.get(target);
        EXPECT_EQ(answer.status, 200) << target;
        EXPECT_EQ(answer.headers["content-type"], "application/json");
        EXPECT_EQ(answer.headers["content-length"], std::to_string(library.size()));
        // Compared inside EXPECT_TRUE so that a failure prints the size, not two texts of over 200
        // KB.
        EXPECT_TRUE(answer.body == library) << "body of " << answer.body.size() << " bytes differs";
    }
    auto head = rig.get("/download/db", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers["content-type"], "application/json");
    // HEAD announces the length that GET would send, although no body follows.
    EXPECT_EQ(head.headers["content-length"], std::to_string(library.size()));
    EXPECT_EQ(head.body, "");
}

TEST(ExportServer, AnswersOtherPathsAndMethods) {
    ServerRig rig;
    rig.folder.write(rig.path, "{}");
    struct Case {
        const char* method;
        const char* target;
        int status;
    };
    // The path is judged before the method: POST gives 404 on an unknown path and 405 on the right
    // one. A trailing slash makes it a different path.
    const Case cases[] = {
        {"GET", "/download/other", 404},
        {"GET", "/download/db/", 404},
        {"GET", "/", 404},
        {"POST", "/elsewhere", 404},
        {"POST", "/download/db", 405},
        {"DELETE", "/download/db", 405},
    };
    for (const auto& c : cases) {
        auto answer = rig.get(c.target, c.method);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(answer.body, "") << c.method << " " << c.target;
        if (c.status == 405) {
            EXPECT_EQ(answer.headers["allow"], "GET,HEAD");
        }
    }
}

TEST(ExportServer, AcceptsOnlyIpLiteralHosts) {
    using namespace std::string_view_literals;
    // The sv literals keep their full length, NUL included; a plain C string would end at the NUL
    // and hide what follows. An address may carry a port up to 65535, so an empty port, 99999 and
    // "80x" are refused. IPv6 needs its brackets, and a shortened address such as "1.2.3" does not
    // count.
    const std::pair<std::string_view, bool> cases[] = {
        // A NUL would end the address where the system reads it.
        {"[::\0evil]"sv, false},
        {"198.18.0.1\0.attacker.example"sv, false},
        {"198.18.0.1", true},
        {"198.18.0.1:41235", true},
        {"[::1]", true},
        {"[fe80::1]:41235", true},
        {"localhost", false},
        {"desktop.local:41235", false},
        {"198.18.0.1.nip.io", false},
        {"198.18.0.1:", false},
        {"198.18.0.1:99999", false},
        {"198.18.0.1:80x", false},
        {"[::1", false},
        {"[::1]x", false},
        {"::1", false},
        {"1.2.3", false},
        {"", false},
    };
    for (const auto& [host, accepted] : cases)
        EXPECT_EQ(transfer::host_is_ip_literal(host), accepted) << host;

    // Through the server: a name (as after DNS rebinding) and a missing Host are refused.
    ServerRig rig;
    rig.folder.write(rig.path, "{}");
    // The port in Host need not be the one the server listens on: the rig has a port chosen by the
    // system and 41235 is still accepted.
    EXPECT_EQ(http_exchange(rig.port, "GET", "/download/db", "Host: 127.0.0.1:41235\r\n").status,
              200);
    auto named = http_exchange(rig.port, "GET", "/download/db", "Host: attacker.example:41235\r\n");
    EXPECT_EQ(named.status, 403);
    EXPECT_EQ(named.body, "");
    EXPECT_EQ(http_exchange(rig.port, "GET", "/download/db", "").status, 403);
    // Two Host lines are refused even though the first one alone would pass.
    EXPECT_EQ(
        http_exchange(rig.port, "GET", "/download/db", "Host: 127.0.0.1\r\nHost: evil\r\n").status,
        403);
}

TEST(ExportServer, FailsDownloadsOfUnreadableFilesAndRecovers) {
    ServerRig rig;
    testing::internal::CaptureStderr();

    auto missing = rig.get();  // not written yet
    EXPECT_EQ(missing.status, 500);
    EXPECT_EQ(missing.body, "Error reading file");

    // C3 opens a two-byte character, but 28 is a plain "(" and cannot continue it. The server is
    // expected to check the content, not just to open the file.
    rig.folder.write(rig.path, std::string("{\"title\":\"") + "\xC3\x28" + "\"}");  // not UTF-8
    EXPECT_EQ(rig.get().status, 500);

    // The file is written, spoiled, removed and written again while one server runs. Each download
    // has to show the file as it is at that moment, so neither an earlier success nor an earlier
    // failure may stick.
    rig.folder.write(rig.path, "{\"v\":1}");
    EXPECT_EQ(rig.get().body, "{\"v\":1}");
    rig.folder.write(rig.path, "{\"v\":\"\xFF\"}");  // a served file rewritten with a bad byte
    EXPECT_EQ(rig.get().status, 500);
    rig.folder.write(rig.path, "{\"v\":1}");
    EXPECT_EQ(rig.get().body, "{\"v\":1}");
    fs::remove(rig.path);
    EXPECT_EQ(rig.get().status, 500);
    rig.folder.write(rig.path, "{\"v\":2}");  // written again: the next download has it
    EXPECT_EQ(rig.get().body, "{\"v\":2}");

    // A link swapped in after the start is not followed out of the exports folder.
    const fs::path outside = rig.folder.write(rig.folder.root / "secret.json", "{\"secret\":true}");
    // Creating a link fails if the name is taken, so the regular file goes first.
    fs::remove(rig.path);
    fs::create_symlink(outside, rig.path);
    auto swapped = rig.get();
    EXPECT_EQ(swapped.status, 500);
    EXPECT_EQ(swapped.body, "Error reading file");

    const std::string errors = testing::internal::GetCapturedStderr();
    // A substring match, because the capture holds the messages of several failed downloads.
    EXPECT_THAT(errors,
                testing::HasSubstr("Error reading file: No such file or directory (os error 2)\n"));
    EXPECT_THAT(errors,
                testing::HasSubstr("Error reading file: stream did not contain valid UTF-8\n"));
}

TEST(ExportServer, AFolderPathFailsEveryDownload) {
    // The rig only forms the path, so the server is already running when the folder is created at
    // it.
    ServerRig rig("albums");
    fs::create_directories(rig.path);
    testing::internal::CaptureStderr();
    auto answer = rig.get();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, "Error reading file");
    // The cause goes to stderr, while the client gets just the fixed text.
    EXPECT_THAT(errors, testing::HasSubstr("Error reading file: Is a directory (os error 21)"));
}

TEST(ExportServer, KeepsAConnectionForSeveralRequests) {
    ServerRig rig;
    rig.folder.write(rig.path, "{\"a\":1}");
    RawConnection c("127.0.0.1", rig.port);
    ASSERT_TRUE(c.connected());
    // Three requests in one write. They must be answered in order on one connection, and the last
    // asks for it to be closed, which lets read_to_end return.
    c.send(
        "GET /download/db HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nHEAD /download/db HTTP/1.1\r\nHost: "
        "127.0.0.1\r\n\r\n"
        "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const std::string raw = c.read_to_end();
    // rfind with position 0 looks only at the start, so this means "begins with".
    EXPECT_EQ(raw.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    // The second status line has to follow the first body directly. A stray or missing byte in the
    // first answer would break this.
    EXPECT_NE(raw.find("{\"a\":1}HTTP/1.1 200 OK\r\n"), std::string::npos);  // then the HEAD answer
    EXPECT_NE(raw.find("HTTP/1.1 404 Not Found\r\n"), std::string::npos);
}

TEST(ExportServer, ClosesIdleConnectionsAndServesAtMostTheLimitAtOnce) {
    transfer::ServerLimits limits;
    limits.read_timeout = 1500ms;
    limits.max_connections = 2;
    ServerRig rig("sync-database.json", limits);
    rig.folder.write(rig.path, "{}");

    // Held by pointer so that it can be closed in the middle of the test, while idle2 stays open.
    auto idle1 = std::make_unique<RawConnection>("127.0.0.1", rig.port);
    RawConnection idle2("127.0.0.1", rig.port);
    // Without the pause the third connection might be accepted before one of the idle ones and
    // take a place itself.
    std::this_thread::sleep_for(100ms);  // both accepted
    RawConnection third("127.0.0.1", rig.port);
    third.send("GET /download/db HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // About 400 ms have passed by now, well below the read time-out of 1500 ms, so no place can
    // have become free by itself.
    EXPECT_FALSE(third.readable_within(300)) << "a third connection was served beside two";
    idle1.reset();  // frees a place
    EXPECT_EQ(test_support::parse_answer(third.read_to_end()).status, 200);

    // A connection that never sends a request is closed by the server.
    EXPECT_EQ(idle2.read_to_end(20000), "");
    char byte;
    const ssize_t n = ::recv(idle2.fd(), &byte, 1, MSG_DONTWAIT);
    // 0 is an orderly close, and an error such as a reset also means that the connection is gone.
    // EAGAIN would mean that it is still open with nothing to read.
    EXPECT_TRUE(n == 0 || (n < 0 && errno != EAGAIN)) << "idle connection still open";
}

TEST(ExportServer, EndsAResponseThePeerStopsReading) {
    transfer::ServerLimits limits;
    limits.write_timeout = 500ms;
    ServerRig rig("sync-database.json", limits);
    // 48 MiB is far more than the socket buffers are expected to hold, so the server's write has
    // to stall once the peer stops reading.
    const std::string big(48 << 20, 'x');
    rig.folder.write(rig.path, "\"" + big + "\"");

    RawConnection c("127.0.0.1", rig.port);
    // A small receive buffer, set before the request, makes the stall come early.
    const int small = 4096;
    ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    c.send("GET /download/db HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::this_thread::sleep_for(2500ms);  // stalled well past the write time-out
    // Collects what was already on its way when the server gave up: a proper start of the answer,
    // but not the whole body.
    const std::string got = c.read_to_end(10000);
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_LT(got.size(), big.size()) << "the whole file went to a peer that did not read";
}

TEST(ExportServer, APeerLeavingMidDownloadLeavesTheServerServing) {
    // By default a write to a connection closed by its peer would raise SIGPIPE and end the whole
    // test process.
    std::signal(SIGPIPE, SIG_IGN);  // as the program does at start
    ServerRig rig;
    const std::string big(24 << 20, 'x');
    rig.folder.write(rig.path, "\"" + big + "\"");
    for (int i = 0; i < 3; ++i) {
        RawConnection c("127.0.0.1", rig.port);
        c.send("GET /download/db HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // Waits until the answer has begun, so that the close really falls in the middle of a
        // download.
        ASSERT_TRUE(c.readable_within(5000));
        char some[1024];
        ASSERT_GT(::recv(c.fd(), some, sizeof some, 0), 0);
    }  // each closes with most of the body unsent
    auto answer = rig.get();
    EXPECT_EQ(answer.status, 200);
    // The two extra bytes are the quotes around the text.
    EXPECT_EQ(answer.body.size(), big.size() + 2);
}

// ---- the two commands, in a namespace with a LAN address ----

struct ShareRig {
    platform::Runtime runtime{2, 2};
    DataFolder folder;
    transfer::AppState state;
    // No limits are given, so the shares run with the defaults.
    transfer::ExportContext context() { return {runtime.io(), runtime.blocking(), folder.exports}; }
    // Runs before the members are destroyed, so a test may end early with its share still running.
    // If no share is running, the stop does nothing.
    ~ShareRig() { transfer::stop_export_server(state); }
};

// Sends one search directly to port 1900 on loopback, not to the group, and returns the first
// reply. Silence within the time-out gives an empty string, which is how a caller sees that no
// responder is there.
std::string search_reply(int timeout_ms = 2000) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(1900);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    const std::string search =
        "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
        "ST: urn:zelvic-org:service:export:1\r\n\r\n";
    ::sendto(fd, search.data(), search.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    std::string reply;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) == 1) {
        char buffer[2048];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) reply.assign(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}

// Finds a header by its exact spelling, case included. The leading CR LF in the search makes sure
// that the name starts a line. A missing header gives an empty string.
std::string header_of(const std::string& reply, const std::string& name) {
    const auto at = reply.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    // The 4 stands for the CR LF before the name and the colon and blank after it. For "USN" the
    // value starts 7 characters after the match.
    const auto start = at + name.size() + 4;
    // If no CR LF follows, find returns npos and the length is still larger than the rest, so
    // substr runs to the end of the reply.
    return reply.substr(start, reply.find("\r\n", start) - start);
}

const std::vector<std::string> lan_host = {test_support::loopback_with_multicast,
                                           test_support::lan_address};

TEST(ExportCommands, StartAnswersCodeAndUrlThenServesAndAdvertises) {
    ZELVIC_IN_NETNS(lan_host, [] {
        ShareRig rig;
        const std::string library = sample_library();
        const auto path = rig.folder.write(rig.folder.exports / "sync-database.json", library);
        const std::string reply =
            transfer::start_export_server(rig.state, rig.context(), path.string());
        // The code is a JSON string of four digits, which keeps leading zeros. The URL carries the
        // LAN address of the namespace, not the loopback one.
        EXPECT_TRUE(std::regex_match(
            reply,
            std::regex(R"(\{"code":"\d{4}","url":"http://198\.18\.0\.1:41235/download/db"\})")))
            << reply;
        EXPECT_FALSE(rig.state.server_handle->empty());
        EXPECT_FALSE(rig.state.msearch_handle->empty());

        auto answer = http_exchange(transfer::export_server_port, "GET", "/download/db",
                                    "Host: 198.18.0.1:41235\r\n");
        EXPECT_EQ(answer.status, 200);
        EXPECT_TRUE(answer.body == library);

        const std::string ssdp = search_reply();
        // The advertisement must carry the same URL and the same code as the answer to the start
        // command, since both describe one share.
        EXPECT_EQ(header_of(ssdp, "LOCATION"), "http://198.18.0.1:41235/download/db");
        EXPECT_EQ(header_of(ssdp, "X-ZELVIC-CODE"),
                  nlohmann::json::parse(reply)["code"].get<std::string>());
    });
}

TEST(ExportCommands, ASecondStartFailsAndLeavesTheFirstShare) {
    ZELVIC_IN_NETNS(lan_host, [] {
        ShareRig rig;
        const auto path = rig.folder.write(rig.folder.exports / "sync-database.json", "{}");
        const auto first = nlohmann::json::parse(
            transfer::start_export_server(rig.state, rig.context(), path.string()));
        // Written as try and catch because the text of the error is checked too, not just its
        // type.
        try {
            transfer::start_export_server(rig.state, rig.context(), path.string());
            ADD_FAILURE() << "second start succeeded";
        } catch (const transfer::ExportError& e) {
            EXPECT_STREQ(e.what(), "Address already in use (os error 98)");
        }
        // The responder must still give out the first code. A failed start that had already
        // replaced part of the state would show up here.
        EXPECT_EQ(header_of(search_reply(), "X-ZELVIC-CODE"), first["code"].get<std::string>());
        EXPECT_EQ(http_exchange(transfer::export_server_port, "GET", "/download/db").status, 200);
    });
}

TEST(ExportCommands, StopReleasesBothPortsSoAStartCanFollowAtOnce) {
    ZELVIC_IN_NETNS(lan_host, [] {
        ShareRig rig;
        const auto path = rig.folder.write(rig.folder.exports / "sync-database.json", "{}");
        // A stop without a share has to be harmless, and the handles stay empty.
        transfer::stop_export_server(rig.state);  // idle: nothing happens
        EXPECT_TRUE(rig.state.server_handle->empty());

        std::string previous_usn;
        // Each round starts right after the stop of the one before, so a port that was still held
        // would make the next start throw.
        for (int round = 0; round < 3; ++round) {
            transfer::start_export_server(rig.state, rig.context(), path.string());
            const std::string usn = header_of(search_reply(), "USN");
            // The fixed 4 and the choice of 8, 9, a or b are the version and variant digits of a
            // random UUID. Each share gets a new one; in the first round the comparison is with an
            // empty string.
            EXPECT_TRUE(std::regex_match(
                usn,
                std::regex(
                    "uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}::urn:"
                    "zelvic-org:service:export:1")))
                << usn;
            EXPECT_NE(usn, previous_usn);
            previous_usn = usn;
            transfer::stop_export_server(rig.state);
            EXPECT_TRUE(rig.state.server_handle->empty());
            EXPECT_TRUE(rig.state.msearch_handle->empty());
            // When the stop returns the port must already refuse connections, so the check does
            // not wait.
            EXPECT_FALSE(RawConnection("127.0.0.1", transfer::export_server_port).connected());
            // Silence is the expected result, so a shorter wait than the usual two seconds keeps
            // the rounds quick.
            EXPECT_EQ(search_reply(300), "") << "the stopped share still answers";
        }
    });
}

TEST(ExportCommands, TheFileOfAShareStillRunningAtTheEndIsRemoved) {
    ZELVIC_IN_NETNS(lan_host, [] {
        ShareRig rig;
        const auto path = rig.folder.write(rig.folder.exports / "sync-database.json", "{}");
        transfer::start_export_server(rig.state, rig.context(), path.string());
        // Called while the share is running, which is when the state still names a served file.
        transfer::remove_served_file(rig.state);
        EXPECT_FALSE(fs::exists(path));
        transfer::stop_export_server(rig.state);

        // A stopped share leaves its file to the page; a shared folder is never removed.
        rig.folder.write(path, "{}");
        transfer::start_export_server(rig.state, rig.context(), path.string());
        transfer::stop_export_server(rig.state);
        // Now the stop comes first, so there is no served file left to remove and the file has to
        // survive.
        transfer::remove_served_file(rig.state);
        EXPECT_TRUE(fs::exists(path));
        fs::create_directories(rig.folder.exports / "albums");
        transfer::start_export_server(rig.state, rig.context(),
                                      (rig.folder.exports / "albums").string());
        // This share is still running, as in the first case, but it serves a folder, which is
        // kept.
        transfer::remove_served_file(rig.state);
        EXPECT_TRUE(fs::is_directory(rig.folder.exports / "albums"));
        transfer::stop_export_server(rig.state);
    });
}

TEST(ExportCommands, AFolderInTheExportsPassesTheStart) {
    ZELVIC_IN_NETNS(lan_host, [] {
        ShareRig rig;
        fs::create_directories(rig.folder.exports / "albums");
        // The start does not insist on a regular file. The mistake only shows when someone
        // downloads, as a 500.
        EXPECT_NO_THROW(transfer::start_export_server(rig.state, rig.context(),
                                                      (rig.folder.exports / "albums").string()));
        // Keeps the expected error message out of the test output.
        testing::internal::CaptureStderr();
        EXPECT_EQ(http_exchange(transfer::export_server_port, "GET", "/download/db").status, 500);
        testing::internal::GetCapturedStderr();
    });
}

TEST(ExportCommands, RefusesPathsOutsideTheExportsFolder) {
    // In a namespace too: a check that wrongly passed must not open ports on this machine.
    ZELVIC_IN_NETNS((std::vector<std::string>{"ip link set lo up"}), [] {
        ShareRig rig;
        const auto inside = rig.folder.write(rig.folder.exports / "sync-database.json", "{}");
        const auto outside = rig.folder.write(rig.folder.root / "other.json", "{}");
        // One link to a file and one to a folder, both leading out of the exports, so a check that
        // only compares the start of the path would let them through.
        fs::create_symlink(outside, rig.folder.exports / "link.json");
        fs::create_directories(rig.folder.root / "elsewhere");
        fs::create_directory_symlink(rig.folder.root / "elsewhere", rig.folder.exports / "dirlink");
        rig.folder.write(rig.folder.root / "elsewhere" / "db.json", "{}");

        const std::string not_absolute = "Provided path is not absolute";
        // An empty second value stands for the usual message, "File not found at: " and the path
        // as it was given.
        const std::pair<std::string, std::string> cases[] = {
            {"", not_absolute},
            {"exports/sync-database.json", not_absolute},
            {(rig.folder.exports / "missing.json").string(), ""},
            {outside.string(), ""},
            {(rig.folder.exports / "link.json").string(), ""},
            {(rig.folder.exports / "dirlink" / "db.json").string(), ""},
            {(rig.folder.exports / ".." / "other.json").string(), ""},
            {rig.folder.exports.string(), ""},
            {"/etc/passwd", ""},
        };
        for (const auto& [path, text] : cases) {
            try {
                transfer::start_export_server(rig.state, rig.context(), path);
                ADD_FAILURE() << "started on " << path;
            } catch (const transfer::ExportError& e) {
                // A file that exists outside the exports gets the same answer as one that does not
                // exist at all.
                EXPECT_EQ(e.what(), text.empty() ? "File not found at: " + path : text) << path;
            }
        }
        // After all the refused starts neither the server nor the responder may have been left
        // running.
        EXPECT_TRUE(rig.state.server_handle->empty());
        EXPECT_TRUE(rig.state.msearch_handle->empty());
        (void)inside;
    });
}

TEST(ExportCommands, VerificationCodesAndShareIds) {
    // The code is the number modulo 10000, padded to four digits: 42 gives "0042", 10000 wraps to
    // "0000", and 123455000 leaves 5000.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0000"},     {42, "0042"},        {9999, "9999"},
        {10000, "0000"}, {123455000, "5000"}, {999999999, "9999"},
    };
    for (const auto& [n, code] : cases) EXPECT_EQ(transfer::verification_code_from(n), code) << n;

    std::set<std::string> codes, ids;
    for (int i = 0; i < 50; ++i) {
        const auto code = transfer::random_verification_code();
        EXPECT_TRUE(std::regex_match(code, std::regex(R"(\d{4})"))) << code;
        codes.insert(code);
        ids.insert(transfer::random_share_uuid());
    }
    // Among 10000 possible codes two of the 50 may well be equal, so only some variation is asked
    // for. The ids must all differ.
    EXPECT_GT(codes.size(), 1u) << "the codes do not vary";
    EXPECT_EQ(ids.size(), 50u);
}

}  // namespace

TEST(ExportServer, PeersSendingHalfARequestDoNotKeepTheShareFromOthers) {
    ServerRig rig;
    rig.folder.write(rig.path, "{}");
    // As many connections as the server serves at once, each stopping inside its header.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 16; ++i) {
        slow.push_back(std::make_unique<RawConnection>("127.0.0.1", rig.port, "127.0.0.2"));
        // The text stops inside the Host line, so the blank line that ends a header never arrives.
        slow.back()->send("GET /download/db HTTP/1.1\r\nHost: 127.0");
    }
    // Another peer is served now, not once the slow ones give up.
    RawConnection fresh("127.0.0.1", rig.port);
    fresh.send("GET /download/db HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(test_support::parse_answer(fresh.read_to_end(4000)).status, 200);
    // The slow ones are closed: beyond the share of one address at once, and the rest once
    // their header is overdue.
    for (auto& c : slow) EXPECT_EQ(c->read_to_end(20000), "");
}

TEST(ExportServer, RequestTargetsAndHeaders) {
    ServerRig rig;
    rig.folder.write(rig.path, "{}");
    struct Case {
        std::string target;
        std::string extra_headers;
        int status;
    };
    // A target may be a full URL, with the scheme in either case, and then its path decides. The
    // Host header sent along is a valid address in each case, so the 403 can only come from the
    // name in the target. The 431 comes from a header of more than 9000 bytes.
    const std::vector<Case> cases = {
        {"http://127.0.0.1:41235/download/db", "", 200},
        {"HTTP://[::1]/download/db?code=1", "", 200},
        {"http://127.0.0.1/elsewhere", "", 404},
        // A name in the target is refused as a name in Host is.
        {"http://share.example/download/db", "", 403},
        {"/download/db", "X-Padding: " + std::string(9000, 'a') + "\r\n", 431},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto answer =
            http_exchange(rig.port, "GET", c.target, "Host: 127.0.0.1\r\n" + c.extra_headers);
        EXPECT_EQ(answer.status, c.status);
        // These refusals have an empty body, unlike the 500 for an unreadable file, which carries
        // a text.
        EXPECT_EQ(answer.body, c.status == 200 ? "{}" : "");
    }
}
