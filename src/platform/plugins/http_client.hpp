#pragma once

// The HTTP client behind the page's fetch: one thread drives every request through a libcurl
// multi handle; heads and body chunks are handed to callbacks as they arrive, and a body that
// the page does not read fast enough pauses its transfer instead of piling up in memory.

#include "platform/access.hpp"
#include "support/curl/curl.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace zelvic::platform::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::vector<std::uint8_t> body;
    std::optional<long> connect_timeout_ms;
    // Hops followed at most; 0 hands a redirect to the page as it is.
    unsigned max_redirections = 10;
    // Every hop, the first included, must pass it (http and https only are checked apart).
    GrantScope scope;
};

struct Head {
    long status = 0;
    std::string status_text;
    std::string url;  // of the last hop
    Headers headers;
};

// What a body read yields: bytes, the end (nothing), or a failure text.
struct BodyEnd {};
struct Failure {
    std::string text;
};
using HeadResult = std::variant<Head, Failure>;
using BodyResult = std::variant<std::vector<std::uint8_t>, BodyEnd, Failure>;

struct ClientOptions {
    // A request whose peer sends nothing for this long, once connected, fails with "timed out".
    std::chrono::milliseconds idle_timeout{30000};
    // A request that the page neither sends nor reads for this long is dropped.
    std::chrono::milliseconds abandon_after{std::chrono::minutes(10)};
    // Body bytes held for the page before the transfer is paused.
    std::size_t buffer_limit = 8u << 20;
    // Most bytes one body read answers.
    std::size_t chunk_limit = 4u << 20;
    // The ceiling of `Request::max_redirections`.
    unsigned redirect_cap = 20;
    // The connect time limit when the page gives none.
    long default_connect_timeout_ms = 30000;
    // When set, the only certificate authority trusted instead of the system's (test runs).
    std::string ca_file;
};

// The trust anchor of an end-to-end run: the file named by ZELVIC_TEST_CA_FILE, honoured only
// under WebDriver automation (WEBKIT_INSPECTOR_SERVER set), so a test reaches its HTTPS
// stand-ins without touching the machine's trust store, and a normal start always verifies
// against the system's authorities. Empty when there is none.
std::string test_trust_anchor(const char* inspector_server, const char* ca_file);

// "url not allowed on the configured scope: " + url, unless http or https and in scope.
std::optional<std::string> refusal(const std::string& url, const GrantScope& scope);

// The failure text of one libcurl result, with the phrases the page maps to codes.
std::string failure_text(CURLcode code, long os_errno, const std::string& detail,
                         const std::string& url, bool connected);

class Client {
  public:
    explicit Client(ClientOptions options = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Registers a request; nothing is sent before `send`. Throws std::invalid_argument for a
    // request that cannot be sent (the text names the cause).
    std::uint64_t create(Request request);
    // Sends the request; `done` gets the head of the final answer, or the failure.
    void send(std::uint64_t id, std::function<void(HeadResult)> done);
    // The next piece of the body once there is one.
    void read(std::uint64_t id, std::function<void(BodyResult)> done);
    // Ends the request wherever it is; a waiting send or read fails with "request canceled".
    void cancel(std::uint64_t id);

    // Requests alive (for tests).
    std::size_t live() const;

  private:
    struct Transfer;
    using Command = std::function<void()>;

    void post(Command command);
    void loop();
    void start_hop(Transfer& t);
    void finish(Transfer& t, CURLcode code);
    void fail(Transfer& t, std::string text);
    void deliver_read(Transfer& t);
    void drop(std::uint64_t id);
    void check_timers();

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
    static int on_connected(void* self, char*, char*, int, int);

    ClientOptions options_;
    support::curl::Multi multi_;
    std::map<std::uint64_t, std::unique_ptr<Transfer>> transfers_;  // curl thread only
    mutable std::mutex mutex_;
    std::deque<Command> commands_;
    std::uint64_t next_id_ = 1;
    std::size_t live_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace zelvic::platform::http
