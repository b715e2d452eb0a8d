/*
 * Runs HTTP requests as Transfers owned by one curl thread: create, send, read and cancel queue a
 * Command and wake that thread, which does the work and calls the callbacks. A Transfer goes
 * through one or more hops; start_hop sets up a handle, on_header and on_body fill the Transfer,
 * and finish starts the next hop, fails or marks the end. deliver_read hands out the buffered
 * body. Callers go in the order create, send, then read after the head. mutex_ guards the queue,
 * the ids, the live count and the stop flag; transfers_ has no lock and must stay with the curl
 * thread.
 */
#include "platform/plugins/http_client.hpp"

#include "platform/scope.hpp"
#include "support/text.hpp"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zelvic::platform::http {

using Clock = std::chrono::steady_clock;

// State of one request over all its hops. It must keep its address once start_hop has run, because
// curl then holds raw pointers to it and to its error buffer, header list and body.
struct Client::Transfer {
    std::uint64_t id = 0;
    Request request;
    std::string url;  // of the current hop
    unsigned hops = 0;
    support::curl::Easy easy;
    support::curl::HeaderList header_list;
    char error[CURL_ERROR_SIZE] = {};
    // True while `easy` is attached to the multi handle; it has to be detached before `easy` is
    // replaced or destroyed.
    bool in_multi = false;
    // Set by on_connected for the current hop. It tells a connect timeout from a later one and
    // arms the idle timer.
    bool connected = false;

    // head of the current hop
    long status = 0;
    std::string status_text;
    Headers headers;
    // Set once the final head is in; `read` refuses the id until then.
    bool head_done = false;
    // Target of a redirect to follow. While it is set, finish takes the hop's curl error as its
    // own doing.
    std::optional<std::string> redirect_to;

    // At most one waiting callback of each kind. Each is taken out of its field before it is
    // called, so it cannot be answered twice.
    std::function<void(HeadResult)> on_head;
    std::function<void(BodyResult)> on_read;
    std::deque<std::vector<std::uint8_t>> chunks;
    // Sum of the sizes in `chunks`; code that adds or removes a chunk must adjust it too.
    std::size_t buffered = 0;
    std::size_t buffer_limit = 0;
    bool paused = false;
    bool ended = false;
    // Kept until the buffered chunks have been read, so the page gets the bytes that came before
    // the failure.
    std::optional<std::string> failure;
    bool sent = false;

    Clock::time_point last_activity = Clock::now();  // bytes from the peer
    Clock::time_point last_touch = Clock::now();     // calls of the page
};

namespace {

// Other 3xx answers, such as 304, are not followed and reach the page as they are.
bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> origin_of(const std::string& url) {
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri) return std::nullopt;
    std::string origin = support::ascii_lower(g_uri_get_scheme(uri)) + "://" +
                         support::ascii_lower(g_uri_get_host(uri) ? g_uri_get_host(uri) : "") +
                         ":" + std::to_string(g_uri_get_port(uri));
    g_uri_unref(uri);
    return origin;
}

std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
    GError* error = nullptr;
    char* resolved =
        g_uri_resolve_relative(base.c_str(), location.c_str(), G_URI_FLAGS_ENCODED, &error);
    if (!resolved) {
        if (error) g_error_free(error);
        return std::nullopt;
    }
    std::string out(resolved);
    g_free(resolved);
    // The fragment stays with the page; it is never sent.
    if (auto hash = out.find('#'); hash != std::string::npos) out.resize(hash);
    return out;
}

}  // namespace

// Asked by `create` for the first URL and by finish for each redirect target. "://" must directly
// follow the scheme, so "https:foo" and a text without a colon are refused before the scope is
// looked at.
std::optional<std::string> refusal(const std::string& url, const GrantScope& scope) {
    const std::string scheme = support::ascii_lower(url.substr(0, url.find(':')));
    const bool web = (scheme == "http" || scheme == "https") && url.find("://") == scheme.size();
    if (!web || !url_allowed(scope, url)) return "url not allowed on the configured scope: " + url;
    return std::nullopt;
}

// `detail` is curl's error buffer and may be empty; it is added only where the fixed phrase leaves
// the cause open.
std::string failure_text(CURLcode code, long os_errno, const std::string& detail,
                         const std::string& url, bool connected) {
    const std::string prefix = "error sending request for url (" + url + "): ";
    auto with_detail = [&](const std::string& what) {
        return prefix + what + (detail.empty() ? "" : ": " + detail);
    };
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return with_detail("dns error: failed to lookup address information");
        case CURLE_COULDNT_CONNECT:
            // curl has a single code for a failed connect, so the saved errno picks the phrase; an
            // errno not listed here falls back to curl's own detail.
            if (os_errno == ECONNREFUSED) return prefix + "connection refused";
            if (os_errno == ENETUNREACH) return prefix + "network unreachable";
            if (os_errno == EHOSTUNREACH) return prefix + "host unreachable";
            if (os_errno == ETIMEDOUT) return prefix + "connection timed out";
            return with_detail("could not connect");
        case CURLE_OPERATION_TIMEDOUT:
            // The connect limit and the idle limit share this curl code's meaning for the page;
            // `connected` says which phase the hop had reached.
            return prefix + (connected ? "operation timed out" : "connection timed out");
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
            return with_detail("tls handshake failed");
        case CURLE_GOT_NOTHING:
            return prefix + "connection closed before message completed";
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            if (os_errno == ECONNRESET) return prefix + "connection reset by peer";
            return with_detail(curl_easy_strerror(code));
        default:
            return with_detail(curl_easy_strerror(code));
    }
}

std::string test_trust_anchor(const char* inspector_server, const char* ca_file) {
    // The first pointer is tested only for presence, its text plays no part. If either is null the
    // answer is empty.
    if (!inspector_server || !ca_file) return "";
    return ca_file;
}

// multi_ exists before the thread starts, since loop uses it at once.
Client::Client(ClientOptions options) : options_(options), multi_(support::curl::make_multi()) {
    thread_ = std::thread([this] { loop(); });
}

// Commands still queued are discarded and waiting callbacks are not called. The thread must be
// joined before the members it uses go away.
Client::~Client() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    curl_multi_wakeup(multi_.get());
    thread_.join();
}

std::size_t Client::live() const {
    std::lock_guard lock(mutex_);
    return live_;
}

void Client::post(Command command) {
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(std::move(command));
    }
    // Without the wake-up a command could wait for up to 100 ms, the poll time in loop.
    curl_multi_wakeup(multi_.get());
}

std::uint64_t Client::create(Request request) {
    // Refused before an id is drawn, so a refused request leaves the live count alone.
    if (auto refused = refusal(request.url, request.scope)) throw std::runtime_error(*refused);
    // With the default cap of 20, a page that asks for 50 redirects gets 20 and one that asks for
    // 3 keeps 3.
    request.max_redirections = std::min(request.max_redirections, options_.redirect_cap);
    std::uint64_t id;
    {
        std::lock_guard lock(mutex_);
        id = next_id_++;
        // Counted here rather than in the command, so live() includes a request as soon as its id
        // is returned. drop takes it off again.
        ++live_;
    }
    auto t = std::make_shared<Transfer>();
    t->id = id;
    t->url = request.url;
    t->request = std::move(request);
    t->buffer_limit = options_.buffer_limit;
    // std::function needs a closure that can be copied, hence the shared_ptr. The Transfer moves
    // to its final address here, before start_hop gives that address to curl.
    post([this, t] { transfers_.emplace(t->id, std::make_unique<Transfer>(std::move(*t))); });
    return id;
}

void Client::send(std::uint64_t id, std::function<void(HeadResult)> done) {
    post([this, id, done = std::move(done)]() mutable {
        auto it = transfers_.find(id);
        // A request can be sent once; a second send gets the same answer as an unknown id.
        if (it == transfers_.end() || it->second->sent) {
            done(Failure{"resource id " + std::to_string(id) + " is invalid"});
            return;
        }
        Transfer& t = *it->second;
        t.sent = true;
        t.on_head = std::move(done);
        t.last_touch = Clock::now();
        start_hop(t);
    });
}

void Client::read(std::uint64_t id, std::function<void(BodyResult)> done) {
    post([this, id, done = std::move(done)]() mutable {
        auto it = transfers_.find(id);
        // A read needs a finished head and no other read still waiting. A read called from the
        // head callback is fine: it is queued, and head_done is already set by then.
        if (it == transfers_.end() || !it->second->head_done || it->second->on_read) {
            done(Failure{"resource id " + std::to_string(id) + " is invalid"});
            return;
        }
        Transfer& t = *it->second;
        t.on_read = std::move(done);
        t.last_touch = Clock::now();
        deliver_read(t);
    });
}

// Unknown ids are ignored, so a cancel that arrives after the last answer does nothing.
void Client::cancel(std::uint64_t id) {
    post([this, id] {
        auto it = transfers_.find(id);
        if (it == transfers_.end()) return;
        Transfer& t = *it->second;
        const std::string text = "error sending request for url (" + t.url + "): request canceled";
        // The callbacks and the text are taken out first because drop destroys the Transfer. When
        // they run, the request is already gone from the live count.
        auto head = std::exchange(t.on_head, nullptr);
        auto read = std::exchange(t.on_read, nullptr);
        drop(id);
        if (head) head(Failure{text});
        if (read) read(Failure{text});
    });
}

// Takes the id by value, since callers pass t.id and the Transfer holding it is destroyed here.
// References to that Transfer are dead afterwards.
void Client::drop(std::uint64_t id) {
    auto it = transfers_.find(id);
    if (it == transfers_.end()) return;
    if (it->second->in_multi) curl_multi_remove_handle(multi_.get(), it->second->easy.get());
    transfers_.erase(it);
    std::lock_guard lock(mutex_);
    --live_;
}

// Begins the request for t.url with a new easy handle and clears what the last hop left. The
// previous handle must already be out of the multi handle. If no handle can be made, fail may
// destroy `t`, so callers return right after this call.
void Client::start_hop(Transfer& t) {
    try {
        t.easy = support::curl::make_easy();
    } catch (const std::exception& e) {
        return fail(t, e.what());
    }
    t.header_list.reset();
    t.status = 0;
    t.status_text.clear();
    t.headers.clear();
    t.redirect_to.reset();
    t.connected = false;
    t.error[0] = 0;
    CURL* h = t.easy.get();
    const Request& r = t.request;
    curl_easy_setopt(h, CURLOPT_URL, t.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are followed by finish, which checks the scope and strips credentials on every
    // hop; curl following them itself would skip both.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     r.connect_timeout_ms.value_or(options_.default_connect_timeout_ms));
    if (!options_.ca_file.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str());
        // The default certificate folder would otherwise be consulted beside ca_file.
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t.error);
    // Lets loop get from a finished easy handle back to its Transfer.
    curl_easy_setopt(h, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Client::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Client::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &Client::on_connected);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);

    bool has_type = false;
    for (const auto& [name, value] : r.headers) {
        if (support::ascii_lower(name) == "content-type") has_type = true;
        // curl drops a header written as "Name:" and sends an empty one only when it is written
        // "Name;".
        support::curl::append(t.header_list, value.empty() ? name + ";" : name + ": " + value);
    }
    if (r.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (r.method == "GET" && r.body.empty()) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        // POSTFIELDS below makes curl send a POST; the custom verb keeps PUT, PATCH or a GET with
        // a body under its own name.
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        if (!r.body.empty() || r.method == "POST" || r.method == "PUT" || r.method == "PATCH") {
            // curl does not copy these bytes. They stay valid because the body lives in the
            // Transfer, and finish clears it only after detaching the handle.
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.data());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(r.body.size()));
            // No form type or "Expect" the page did not ask for.
            if (!has_type) support::curl::append(t.header_list, "Content-Type:");
            support::curl::append(t.header_list, "Expect:");
        }
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, t.header_list.get());
    // Restarts the idle clock, so time spent on an earlier hop does not count against this one.
    t.last_activity = Clock::now();
    curl_multi_add_handle(multi_.get(), h);
    t.in_multi = true;
}

// curl calls this when the connection is ready and before the request goes out, also when a
// connection is reused.
int Client::on_connected(void* self, char*, char*, int, int) {
    auto& t = *static_cast<Transfer*>(self);
    t.connected = true;
    t.last_activity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// curl passes one header line per call, with its line ending. The blank line closes the head and
// decides between an interim answer, a redirect to follow and the head for the page.
std::size_t Client::on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    const std::size_t n = size * count;
    t.last_activity = Clock::now();
    std::string line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new head (after "100 Continue", or the first).
        t.headers.clear();
        const auto sp = line.find(' ');
        // "HTTP/1.1 404 Not Found" has spaces at 8 and 12, which gives 404 and "Not Found".
        // "HTTP/2 200" has no text after the code, so the status text is empty.
        t.status = sp == std::string::npos ? 0 : std::strtol(line.c_str() + sp + 1, nullptr, 10);
        const auto sp2 = sp == std::string::npos ? std::string::npos : line.find(' ', sp + 1);
        t.status_text =
            sp2 == std::string::npos ? "" : std::string(support::trim(line.substr(sp2 + 1)));
        return n;
    }
    if (support::trim(line).empty()) {
        // Interim answers are passed over; the real head follows and clears these headers.
        if (t.status >= 100 && t.status < 200) return n;
        // With a limit of 0, or without a Location header, the redirect goes to the page as an
        // ordinary answer. If Location is repeated, the last one counts.
        if (is_redirect(t.status) && t.request.max_redirections > 0) {
            for (const auto& [name, value] : t.headers)
                if (support::ascii_lower(name) == "location") t.redirect_to = value;
            if (t.redirect_to) return 0;  // ends this hop; `finish` takes the next one
        }
        // Set before the callback, so that a read it triggers is accepted.
        t.head_done = true;
        if (t.on_head)
            std::exchange(t.on_head, nullptr)(Head{t.status, t.status_text, t.url, t.headers});
        return n;
    }
    const auto colon = line.find(':');
    if (colon != std::string::npos)
        t.headers.emplace_back(support::trim(line.substr(0, colon)),
                               support::trim(line.substr(colon + 1)));
    return n;
}

std::size_t Client::on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    const std::size_t n = size * count;
    // The page reads slower than the peer sends: hold the peer until it catches up.
    if (t.buffered >= t.buffer_limit) {
        // curl keeps the refused bytes and offers them again after the unpause, so they must not
        // be stored here. The limit is tested before a piece is added, so `buffered` can pass it
        // by at most one piece.
        t.paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    t.last_activity = Clock::now();
    t.chunks.emplace_back(data, data + n);
    t.buffered += n;
    return n;
}

// Answers a waiting read in a fixed order: buffered bytes first, then a failure, then the end.
// With none of these the read goes on waiting. The last two destroy `t`; the bytes branch does
// not, which lets loop call this while it walks transfers_.
void Client::deliver_read(Transfer& t) {
    if (!t.on_read) return;
    if (!t.chunks.empty()) {
        std::vector<std::uint8_t> out = std::move(t.chunks.front());
        t.chunks.pop_front();
        // Joins small pieces up to chunk_limit. The first piece is taken whole, whatever its size.
        while (!t.chunks.empty() && out.size() + t.chunks.front().size() <= options_.chunk_limit) {
            out.insert(out.end(), t.chunks.front().begin(), t.chunks.front().end());
            t.chunks.pop_front();
        }
        t.buffered -= out.size();
        std::exchange(t.on_read, nullptr)(std::move(out));
        // Resuming only below half keeps the transfer from stopping and starting at every read.
        // With the default limits and 8 MiB held, a read of 4 MiB leaves 4 MiB, which is not below
        // half; the next read resumes it.
        if (t.paused && t.buffered < options_.buffer_limit / 2) {
            // Cleared before the call because curl may run on_body from inside curl_easy_pause,
            // which may set it again. The idle clock restarts too, as the pause was not the peer's
            // silence.
            t.paused = false;
            t.last_activity = Clock::now();
            curl_easy_pause(t.easy.get(), CURLPAUSE_CONT);
        }
        return;
    }
    // The request is gone before its last answer is given.
    if (t.failure) {
        auto done = std::exchange(t.on_read, nullptr);
        Failure failure{*t.failure};
        drop(t.id);
        done(std::move(failure));
        return;
    }
    if (t.ended) {
        auto done = std::exchange(t.on_read, nullptr);
        drop(t.id);
        done(BodyEnd{});
    }
}

// Before the head, the failure answers `send` and the request ends. After it, the failure is kept
// for a read. `t` may be destroyed on return; `text` is taken by value so it outlives the URL it
// was built from.
void Client::fail(Transfer& t, std::string text) {
    if (t.in_multi) {
        curl_multi_remove_handle(multi_.get(), t.easy.get());
        t.in_multi = false;
    }
    if (t.on_head) {
        auto done = std::exchange(t.on_head, nullptr);
        drop(t.id);
        done(Failure{std::move(text)});
        return;
    }
    t.failure = std::move(text);
    deliver_read(t);
}

// Called for a hop that curl reports as done. The redirect is looked at before `code`, because
// on_header stops such a hop by returning 0 and curl reports that as a write error.
void Client::finish(Transfer& t, CURLcode code) {
    curl_multi_remove_handle(multi_.get(), t.easy.get());
    t.in_multi = false;
    if (t.redirect_to) {
        auto next = resolve_location(t.url, *t.redirect_to);
        if (!next)
            return fail(t, "error following redirect for url (" + t.url + "): invalid location");
        // With a limit of 2, the first two redirects are followed and the third fails.
        if (++t.hops > t.request.max_redirections)
            return fail(t, "error following redirect for url (" + t.url + "): too many redirects");
        if (auto refused = refusal(*next, t.request.scope)) return fail(t, *refused);
        Request& r = t.request;
        // After 303, or a POST answered with 301 or 302, the next hop is a GET without a body, so
        // the headers describing the body go too. 307 and 308 keep method and body.
        if ((t.status == 303 && r.method != "HEAD") ||
            ((t.status == 301 || t.status == 302) && r.method == "POST")) {
            r.method = "GET";
            r.body.clear();
            std::erase_if(r.headers, [](const auto& h) {
                const auto name = support::ascii_lower(h.first);
                return name == "content-type" || name == "content-length";
            });
        }
        // Credentials go only to the origin they were meant for.
        if (origin_of(*next) != origin_of(t.url))
            std::erase_if(r.headers, [](const auto& h) {
                const auto name = support::ascii_lower(h.first);
                return name == "authorization" || name == "cookie" || name == "proxy-authorization";
            });
        t.url = *next;
        start_hop(t);
        return;
    }
    if (code != CURLE_OK) {
        long os_errno = 0;
        // Read before fail, which may destroy the Transfer together with its handle.
        curl_easy_getinfo(t.easy.get(), CURLINFO_OS_ERRNO, &os_errno);
        return fail(t, failure_text(code, os_errno, t.error, t.url, t.connected));
    }
    if (!t.head_done) {
        // An answer without a blank line after its head (or none at all): hand over what there is.
        t.head_done = true;
        curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &t.status);
        if (t.on_head)
            std::exchange(t.on_head, nullptr)(Head{t.status, t.status_text, t.url, t.headers});
    }
    // If no read is waiting, the Transfer stays so that a later read can get the rest and the end.
    t.ended = true;
    deliver_read(t);
}

// Collects ids first, because fail and drop erase from transfers_ and would break the walk.
void Client::check_timers() {
    const auto now = Clock::now();
    std::vector<std::uint64_t> idle, abandoned;
    for (auto& [id, t] : transfers_) {
        // A paused transfer is silent by our own choice and is spared. Before the connection
        // stands, curl's connect timeout applies instead. Only requests with no callback waiting
        // can count as abandoned, so dropping them leaves nobody unanswered.
        if (t->in_multi && t->connected && !t->paused &&
            now - t->last_activity > options_.idle_timeout)
            idle.push_back(id);
        else if (!t->on_head && !t->on_read && now - t->last_touch > options_.abandon_after)
            abandoned.push_back(id);
    }
    for (auto id : idle) {
        Transfer& t = *transfers_.at(id);
        fail(t, "error sending request for url (" + t.url + "): operation timed out");
    }
    for (auto id : abandoned) drop(id);
}

void Client::loop() {
    for (;;) {
        std::deque<Command> commands;
        {
            std::lock_guard lock(mutex_);
            // Checked before the queue is taken, so commands posted just before the stop are not
            // run.
            if (stopping_) break;
            // The queue is swapped out and run without the lock: commands reach drop, and
            // callbacks may call `send` or `read`, and both lock mutex_ again.
            commands.swap(commands_);
        }
        for (auto& c : commands) {
            // An exception leaving the thread would end the program; here it costs one command.
            try {
                c();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "http client: %s\n", e.what());
            }
        }

        int running = 0;
        curl_multi_perform(multi_.get(), &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            Transfer* t = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
            // Copied out first, because the message is no longer valid once finish removes the
            // handle.
            const CURLcode code = message->data.result;
            if (t) finish(*t, code);
        }
        // A read that came before the body's next piece is answered once the piece is here,
        // not when the body ends: the buffer would fill first, pausing the transfer for good.
        for (auto& [id, t] : transfers_)
            if (t->on_read && !t->chunks.empty()) deliver_read(*t);
        check_timers();
        // Sleeps until there is socket activity or a wake-up, and at most 100 ms, so that
        // check_timers keeps running while the network is quiet.
        curl_multi_poll(multi_.get(), nullptr, 0, 100, nullptr);
    }
    // Nobody waits any more: end every request quietly.
    for (auto& [id, t] : transfers_)
        if (t->in_multi) curl_multi_remove_handle(multi_.get(), t->easy.get());
    transfers_.clear();
}

}  // namespace zelvic::platform::http
