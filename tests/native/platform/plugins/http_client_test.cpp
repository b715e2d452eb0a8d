/*
 * Drives the HTTP client against small servers on the loopback interface, each with a handler that
 * plays one behaviour. A request is checked against the scope by create, which returns an id; send
 * then answers with the head, and repeated reads give pieces of the body until its end or a
 * failure. Answers come through callbacks, which the helpers turn into blocking waits. Many tests
 * finish by checking that live() is zero, because a finished, failed or cancelled request must not
 * stay in the client.
 */
#include "platform/plugins/http_client.hpp"

#include "platform/scope.hpp"

#include "loopback_server.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <future>

using namespace zelvic::platform;
using namespace zelvic::platform::http;
using zelvic::test_support::LoopbackServer;
using namespace std::chrono_literals;

namespace {

// The scope comes from the built-in access table, so the tests hold the client to the program's
// own grants and not to a list made up here.
GrantScope http_scope() {
    return collect_scope(*AccessTable::builtin(), "http", {9});
}

// A short idle limit makes the stalled servers fail within a test's patience. The other options
// keep their defaults.
ClientOptions quick() {
    ClientOptions o;
    o.idle_timeout = 300ms;
    return o;
}

Request get(const std::string& url) {
    Request r;
    r.url = url;
    r.scope = http_scope();
    r.connect_timeout_ms = 2000;
    return r;
}

// Waits for one callback's value.
template <class T>
class Waiter {
  public:
    // The promise is shared because std::function needs a copyable callable and a promise can only
    // be moved. Sharing also keeps it alive for a callback that comes after the wait was given up.
    // A second call would throw, so each Waiter serves one answer.
    std::function<void(T)> callback() {
        return [p = promise_](T value) { p->set_value(std::move(value)); };
    }
    // Running out of time gives an empty result. A value is moved out of the future, so wait
    // cannot be called again after it succeeded.
    std::optional<T> wait(std::chrono::milliseconds limit = 10s) {
        if (future_.wait_for(limit) != std::future_status::ready) return std::nullopt;
        return future_.get();
    }

  private:
    // This must be declared before future_, which is initialised from it.
    std::shared_ptr<std::promise<T>> promise_ = std::make_shared<std::promise<T>>();
    std::future<T> future_ = promise_->get_future();
};

// No answer within ten seconds becomes a Failure, so a hang is reported as a wrong result and does
// not block the test run.
HeadResult send(Client& client, std::uint64_t id) {
    Waiter<HeadResult> w;
    client.send(id, w.callback());
    auto r = w.wait();
    return r ? *r : HeadResult(Failure{"no answer"});
}

// One call gives one piece, the end or a failure. The caller repeats it to get a whole body.
BodyResult read(Client& client, std::uint64_t id) {
    Waiter<BodyResult> w;
    client.read(id, w.callback());
    auto r = w.wait();
    return r ? *r : BodyResult(Failure{"no answer"});
}

std::string failure_of(const HeadResult& r) {
    auto* f = std::get_if<Failure>(&r);
    return f ? f->text : "(a head)";
}

// The whole body as text, or the failure text after "FAILED: ".
std::string read_all(Client& client, std::uint64_t id) {
    std::string body;
    for (;;) {
        auto piece = read(client, id);
        if (std::holds_alternative<BodyEnd>(piece)) return body;
        // The pieces read before the failure stay in front of its text, so a test can check both.
        if (auto* f = std::get_if<Failure>(&piece)) return body + "FAILED: " + f->text;
        const auto& bytes = std::get<std::vector<std::uint8_t>>(piece);
        body.append(bytes.begin(), bytes.end());
    }
}

// Discards what arrives until the client closes the connection or it breaks. The server thus stays
// connected and silent for as long as the client waits.
void stall(int fd) {
    char c;
    while (::recv(fd, &c, 1, 0) > 0) {
    }
}

}  // namespace

TEST(HttpClient, AnswersStatusHeadersAndBody) {
    std::string seen;
    // The handler writes the request and the test reads it, so both take this mutex.
    std::mutex seen_mutex;
    LoopbackServer server([&](int fd, const std::string& request) {
        {
            std::lock_guard lock(seen_mutex);
            seen = request;
        }
        LoopbackServer::write_all(
            fd,
            "HTTP/1.1 201 Created\r\nX-One: a\r\nX-One: b\r\nContent-Type: text/plain\r\n"
            "Content-Length: 5\r\n\r\nhello");
    });
    Client client(quick());
    Request r = get(server.url("/p?q=1"));
    r.method = "POST";
    r.headers = {{"SOAPAction", "\"urn:x#Play\""}, {"Content-Type", "text/xml; charset=\"utf-8\""}};
    r.body = {'<', 'x', '/', '>'};
    const auto id = client.create(r);
    auto head = send(client, id);
    ASSERT_TRUE(std::holds_alternative<Head>(head)) << failure_of(head);
    const auto& h = std::get<Head>(head);
    EXPECT_EQ(h.status, 201);
    EXPECT_EQ(h.status_text, "Created");
    EXPECT_EQ(h.url, server.url("/p?q=1"));
    // Repeated headers stay separate entries: the second X-One is neither merged with the first
    // nor lost.
    EXPECT_EQ(std::count(h.headers.begin(), h.headers.end(),
                         std::make_pair(std::string("X-One"), std::string("b"))),
              1);
    EXPECT_EQ(read_all(client, id), "hello");
    // Reading the body to its end is what releases the request.
    EXPECT_EQ(client.live(), 0u);
    std::lock_guard lock(seen_mutex);
    EXPECT_EQ(seen.rfind("POST /p?q=1 HTTP/1.1\r\n", 0), 0u) << seen;
    EXPECT_NE(seen.find("SOAPAction: \"urn:x#Play\"\r\n"), std::string::npos);
    EXPECT_NE(seen.find("Content-Type: text/xml; charset=\"utf-8\"\r\n"), std::string::npos);
    // libcurl can add an Expect header and a form content type to a POST by itself. Neither may
    // reach the server, which must see only the type the caller gave.
    EXPECT_EQ(seen.find("Expect:"), std::string::npos);
    EXPECT_EQ(seen.find("x-www-form-urlencoded"), std::string::npos);
}

TEST(HttpClient, StreamsTheBodyAsItArrives) {
    std::promise<void> first_read;
    auto first_read_done = first_read.get_future().share();
    LoopbackServer server([&](int fd, const std::string&) {
        LoopbackServer::write_all(
            fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n");
        // The rest is sent only once the page has the first piece in hand.
        first_read_done.wait_for(10s);
        LoopbackServer::write_all(fd, "6\r\nsecond\r\n0\r\n\r\n");
    });
    Client client(quick());
    const auto id = client.create(get(server.url()));
    ASSERT_TRUE(std::holds_alternative<Head>(send(client, id)));
    auto piece = read(client, id);
    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(piece));
    EXPECT_EQ(std::string(std::get<0>(piece).begin(), std::get<0>(piece).end()), "first");
    // Released only now, because two chunks sent together could arrive as a single piece.
    first_read.set_value();
    EXPECT_EQ(read_all(client, id), "second");
}

TEST(HttpClient, AReadAskedBeforeThePieceCameIsAnsweredWhenItComes) {
    // The two promises fix the order: the read is asked, the piece is sent, the read is answered,
    // and only then does the body end.
    std::promise<void> asked, answered;
    auto asked_f = asked.get_future().share();
    auto answered_f = answered.get_future().share();
    LoopbackServer server([&](int fd, const std::string&) {
        LoopbackServer::write_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        asked_f.wait_for(10s);
        // A piece, and the body held open until it has been read.
        LoopbackServer::write_all(fd, "5\r\npiece\r\n");
        answered_f.wait_for(10s);
        LoopbackServer::write_all(fd, "0\r\n\r\n");
    });
    Client client(quick());
    const auto id = client.create(get(server.url()));
    ASSERT_TRUE(std::holds_alternative<Head>(send(client, id)));
    Waiter<BodyResult> w;
    client.read(id, w.callback());
    // The server has sent nothing but the head so far, so the read above found no data and had to
    // be kept waiting.
    asked.set_value();
    // Five seconds is less than the ten the handler may hold the body open, so the body's end
    // cannot be what answers the read.
    auto piece = w.wait(5s);
    // This comes before the assertions, since one that fails leaves the test and the handler would
    // sit out its full wait.
    answered.set_value();
    ASSERT_TRUE(piece.has_value()) << "the read waited for the body's end";
    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(*piece));
    EXPECT_EQ(std::string(std::get<0>(*piece).begin(), std::get<0>(*piece).end()), "piece");
    // Only the end is left, so the rest of the body is empty.
    EXPECT_EQ(read_all(client, id), "");
}

TEST(HttpClient, ALargeBodyThatThePageReadsSlowlyArrivesWhole) {
    std::string body(3u << 20, '\0');
    // The i / 4096 term shifts the pattern in every block, so a lost, repeated or swapped block
    // changes the text. At i = 4096 the sum is 28673, which leaves 21 and gives 'v'; without the
    // term it would be 'u'.
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    LoopbackServer server([&](int fd, const std::string&) {
        LoopbackServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " +
                                          std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    ClientOptions options = quick();
    // The 3 MiB body is 48 times this buffer, so the transfer has to pause and resume many times
    // while the page reads.
    options.buffer_limit = 64u << 10;
    options.chunk_limit = 16u << 10;
    Client client(options);
    const auto id = client.create(get(server.url()));
    ASSERT_TRUE(std::holds_alternative<Head>(send(client, id)));
    // The wait is longer than the 300 ms idle limit set by quick().
    std::this_thread::sleep_for(500ms);  // paused meanwhile, which is no idle time-out
    EXPECT_EQ(read_all(client, id), body);
}

TEST(HttpClient, RedirectsAreFollowedWithinScopeAndCap) {
    LoopbackServer server([&](int fd, const std::string& request) {
        auto reply = [&](const std::string& status, const std::string& location) {
            LoopbackServer::write_all(fd, "HTTP/1.1 " + status + "\r\nLocation: " + location +
                                              "\r\nContent-Length: 0\r\n\r\n");
        };
        if (request.rfind("GET /to-file ", 0) == 0) return reply("302 Found", "file:///etc/passwd");
        if (request.rfind("GET /to-denied ", 0) == 0)
            return reply("301 Moved", "https://example.org/zelvic-denied");
        if (request.rfind("GET /loop ", 0) == 0) return reply("302 Found", "/loop");
        // A 303 turns the POST into a GET without a body. The next branch matches only GET, and it
        // answers "body!" if a length header was still sent.
        if (request.rfind("POST /post ", 0) == 0) return reply("303 See Other", "/final");
        if (request.rfind("GET /final ", 0) == 0) {
            const bool has_body = request.find("Content-Length") != std::string::npos;
            return LoopbackServer::write_all(
                fd, std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n") +
                        (has_body ? "body!" : "final"));
        }
        LoopbackServer::write_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    });
    Client client(quick());
    struct Case {
        std::string path;
        std::string method;
        unsigned max;
        std::string outcome;  // "<status> <url path> <body>" or the failure
    } cases[] = {
        {"/to-file", "GET", 5, "url not allowed on the configured scope: file:///etc/passwd"},
        {"/to-denied", "GET", 5,
         "url not allowed on the configured scope: https://example.org/zelvic-denied"},
        {"/loop", "GET", 3,
         "error following redirect for url (" + server.url("/loop") + "): too many redirects"},
        {"/post", "POST", 5, "200 /final final"},
        {"/loop", "GET", 0, "302 /loop "},
    };
    for (const auto& c : cases) {
        Request r = get(server.url(c.path));
        r.method = c.method;
        // The limit decides what a redirect means: with 3 the loop ends in a failure, while with 0
        // the first 302 is handed over as an ordinary answer.
        r.max_redirections = c.max;
        if (c.method == "POST") r.body = {'x'};
        const auto id = client.create(r);
        auto head = send(client, id);
        std::string outcome;
        if (auto* h = std::get_if<Head>(&head)) {
            // Cutting off the server's base URL leaves the path, which shows where the redirects
            // ended.
            outcome = std::to_string(h->status) + " " + h->url.substr(server.url("").size()) + " " +
                      read_all(client, id);
        } else {
            outcome = failure_of(head);
        }
        EXPECT_EQ(outcome, c.outcome) << c.path;
    }
    // Refused and endless redirects release their requests too, although no body was read for
    // them.
    EXPECT_EQ(client.live(), 0u);
}

TEST(HttpClient, RefusesWhatTheScopeDoesNotAdmit) {
    Client client(quick());
    for (const std::string url :
         {"https://example.org/zelvic-denied", "ftp://127.0.0.1/x", "file:///etc/passwd"}) {
        try {
            // The refusal is thrown by create itself, so there is no id and no callback for such a
            // request.
            client.create(get(url));
            ADD_FAILURE() << url;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "url not allowed on the configured scope: " + url);
        }
    }
}

TEST(HttpClient, NetworkFailuresCarryThePhrasesThePageMaps) {
    // A port nobody listens on.
    int port;
    {
        LoopbackServer gone([](int, const std::string&) {});
        // The number outlives the server, whose destruction at the end of this block frees the
        // port.
        port = gone.port();
    }
    // A listener that never accepts: once its backlog is full, a handshake hangs.
    LoopbackServer full([](int, const std::string&) {}, false);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking sockets let connect return at once, even when the handshake cannot finish.
        // Its result is ignored because only the filled backlog matters.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(full.port()));
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        // The sockets stay open until the end of the test, so the backlog stays full while the
        // slow request tries to connect.
        fillers.push_back(fd);
    }
    // Gives the system time to take the connections into the backlog before the client tries its
    // own.
    std::this_thread::sleep_for(100ms);
    // A server that accepts and then says nothing.
    LoopbackServer silent([](int fd, const std::string&) { stall(fd); });
    // One that sends its head and then stalls in the body.
    LoopbackServer half([](int fd, const std::string&) {
        LoopbackServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
        stall(fd);
    });

    Client client(quick());
    const std::string refused_url = "http://127.0.0.1:" + std::to_string(port) + "/";
    Request slow = get(full.url());
    // Shorter than the 2000 ms from get(), so the hanging handshake fails quickly.
    slow.connect_timeout_ms = 300;
    // The two time-outs must read differently: a handshake that never finishes is a connection
    // time-out, and a silent server after connecting is an operation time-out.
    struct Case {
        Request request;
        std::string phrase;
    } cases[] = {
        {get(refused_url),
         "error sending request for url (" + refused_url + "): connection refused"},
        {slow, "connection timed out"},
        {get(silent.url()), "operation timed out"},
    };
    for (const auto& c : cases) {
        const auto id = client.create(c.request);
        const auto text = failure_of(send(client, id));
        EXPECT_NE(text.find(c.phrase), std::string::npos) << text;
    }
    const auto id = client.create(get(half.url()));
    ASSERT_TRUE(std::holds_alternative<Head>(send(client, id)));
    const auto body = read_all(client, id);
    // Bytes that came before the stall are still delivered, and the failure follows them.
    EXPECT_EQ(body.substr(0, 3), "abc");
    EXPECT_NE(body.find("FAILED: error sending request for url (" + half.url() +
                        "): operation timed out"),
              std::string::npos)
        << body;
    for (int fd : fillers) ::close(fd);
    EXPECT_EQ(client.live(), 0u);
}

TEST(HttpClient, CancelEndsAWaitingSendOrRead) {
    LoopbackServer silent([](int fd, const std::string&) { stall(fd); });
    LoopbackServer half([](int fd, const std::string&) {
        LoopbackServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
        stall(fd);
    });
    ClientOptions options;  // no quick time-outs: only the cancel ends these
    Client client(options);

    const auto sending = client.create(get(silent.url()));
    Waiter<HeadResult> head;
    client.send(sending, head.callback());
    // Gives the request time to reach the server, so the cancel meets a send that is already
    // waiting.
    std::this_thread::sleep_for(100ms);
    client.cancel(sending);
    // A cancel must answer the waiting callback with a failure and not drop it, or the page would
    // wait forever.
    auto h = head.wait(2s);
    ASSERT_TRUE(h);
    EXPECT_EQ(failure_of(*h),
              "error sending request for url (" + silent.url() + "): request canceled");

    const auto reading = client.create(get(half.url()));
    // The head is complete although no body byte follows, so the read after it has to wait until
    // it is cancelled.
    ASSERT_TRUE(std::holds_alternative<Head>(send(client, reading)));
    Waiter<BodyResult> piece;
    client.read(reading, piece.callback());
    std::this_thread::sleep_for(100ms);
    client.cancel(reading);
    auto p = piece.wait(2s);
    ASSERT_TRUE(p);
    ASSERT_TRUE(std::holds_alternative<Failure>(*p));
    EXPECT_NE(std::get<Failure>(*p).text.find("request canceled"), std::string::npos);
    EXPECT_EQ(client.live(), 0u);
    // After the cancel the id is no longer known, and send reports that through its callback, not
    // by throwing.
    EXPECT_NE(failure_of(send(client, reading)).find("is invalid"), std::string::npos);
}

TEST(HttpClient, FailureTextsNameTheirKind) {
    // curl gives the same code for refused and unreachable hosts, so the system error number has
    // to tell them apart. Both values of connected must keep "timed out" in a time-out's text.
    struct Case {
        CURLcode code;
        long os_errno;
        bool connected;
        const char* phrase;
    } cases[] = {
        {CURLE_COULDNT_RESOLVE_HOST, 0, false, "dns error"},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, false, "connection refused"},
        {CURLE_COULDNT_CONNECT, ENETUNREACH, false, "unreachable"},
        {CURLE_COULDNT_CONNECT, EHOSTUNREACH, false, "unreachable"},
        {CURLE_OPERATION_TIMEDOUT, 0, false, "timed out"},
        {CURLE_OPERATION_TIMEDOUT, 0, true, "timed out"},
    };
    for (const auto& c : cases) {
        const auto text = failure_text(c.code, c.os_errno, "detail", "http://h/", c.connected);
        EXPECT_NE(text.find(c.phrase), std::string::npos) << text;
        // Every kind of failure starts with the same words and the URL, and rfind at position 0
        // checks just that beginning.
        EXPECT_EQ(text.rfind("error sending request for url (http://h/): ", 0), 0u) << text;
    }
}

TEST(HttpClient, TrustsATestAuthorityOnlyUnderAutomation) {
    struct Case {
        const char* inspector_server;
        const char* ca_file;
        std::string anchor;
    };
    // The certificate path is used only when both values are given. Either one alone yields an
    // empty anchor.
    for (const auto& c : std::vector<Case>{{nullptr, nullptr, ""},
                                           {nullptr, "/tmp/ca.pem", ""},
                                           {"127.0.0.1:9222", nullptr, ""},
                                           {"127.0.0.1:9222", "/tmp/ca.pem", "/tmp/ca.pem"}})
        EXPECT_EQ(test_trust_anchor(c.inspector_server, c.ca_file), c.anchor);
}
