/*
 * Shares one file over HTTP and keeps the share's running tasks in AppState. start_export_server
 * checks the path, binds the listener, spawns the accept loop, then starts the SSDP responder and
 * returns the URL and code as JSON. Each accepted connection runs on a strand of its own, with a
 * watchdog that closes it once its deadline passes; a request has the file opened and checked on
 * the blocking pool, then sent with sendfile. The connection counts belong to the server's strand,
 * so connections post their end there. stop_export_server aborts both tasks before it waits for
 * either.
 */
#include "commands/transfer/export_server.hpp"

#include "commands/transfer/abortable_task.hpp"
#include "commands/transfer/msearch_responder.hpp"
#include "support/console.hpp"
#include "support/fd.hpp"
#include "support/net/local_addresses.hpp"
#include "support/text.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

namespace zelvic::transfer {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace fs = std::filesystem;
using asio::awaitable;
using asio::use_awaitable;
using boost::system::error_code;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Copies no characters: the result is valid only as long as what s points into.
std::string_view std_view(boost::beast::string_view s) {
    return {s.data(), s.size()};
}

// Whether `path` (already resolved) lies strictly below the resolved `root`, by components.
bool resolved_under(const fs::path& path, const fs::path& root) {
    std::error_code ec;
    const fs::path real_root = fs::canonical(root, ec);
    if (ec) return false;
    // Both paths are walked component by component until they differ. For root /a/exports,
    // /a/exports/x uses up the root and has x left, so it passes; /a/exports2/x differs at the
    // second name, and /a/exports itself has nothing left, so both fail.
    auto [r, p] = std::mismatch(real_root.begin(), real_root.end(), path.begin(), path.end());
    return r == real_root.end() && p != path.end();
}

// canonical follows every link and needs the path to exist, so a missing file answers false, like
// one outside the root.
bool path_under(const std::string& path, const fs::path& root) {
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    return !ec && resolved_under(real, root);
}

// An export file opened for one response, after its checks; the descriptor is closed with it.
struct OpenedFile {
    support::UniqueFd fd;
    // Becomes the Content-Length and the limit for send_file. open_export_file lowers it when
    // fewer bytes were there to read.
    std::uint64_t size = 0;
    std::string error;  // set when the file cannot be served
};

// The last file found to be valid UTF-8, by identity and change times. The bytes are read afresh
// for every response; only the check (a pass over the whole file) is skipped while the file is
// the same one, unchanged.
class Utf8Verdicts {
  public:
    // False merely means that the file must be read through again; it says nothing against the
    // file.
    bool known_valid(const struct stat& st) const {
        std::lock_guard lock(mutex_);
        return valid_ && *valid_ == key_of(st);
    }
    void remember_valid(const struct stat& st) {
        std::lock_guard lock(mutex_);
        valid_ = key_of(st);
    }

  private:
    using Key = std::array<std::int64_t, 7>;
    // A file put in place of the old one differs by inode or device. The change time is compared
    // besides the modification time because a program can set the latter back, while the system
    // moves the former on with each change.
    static Key key_of(const struct stat& st) {
        return {static_cast<std::int64_t>(st.st_dev),
                static_cast<std::int64_t>(st.st_ino),
                st.st_size,
                st.st_mtim.tv_sec,
                st.st_mtim.tv_nsec,
                st.st_ctim.tv_sec,
                st.st_ctim.tv_nsec};
    }
    // Needed because responses to different connections may be prepared on several pool threads at
    // once.
    mutable std::mutex mutex_;
    std::optional<Key> valid_;
};

// Opens the file, confirms through the descriptor that it still lies in the exports folder
// (a link swapped in after the start is not followed out of it) and that it is UTF-8 text.
// Blocking: runs on the pool for blocking work.
std::shared_ptr<OpenedFile> open_export_file(const std::string& path, const fs::path& root,
                                             Utf8Verdicts& verdicts) {
    auto file = std::make_shared<OpenedFile>();
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the type checks
    // below then turn it away. For a regular file it changes nothing.
    file->fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file->fd) {
        file->error = support::os_error_text(errno);
        return file;
    }
    struct stat st {};
    if (::fstat(file->fd.get(), &st) != 0) {
        file->error = support::os_error_text(errno);
        return file;
    }
    // Opening a folder read-only succeeds, so the error that a read would give is supplied here.
    if (S_ISDIR(st.st_mode)) {
        file->error = support::os_error_text(EISDIR);
        return file;
    }
    if (!S_ISREG(st.st_mode)) {
        file->error = "not a regular file";
        return file;
    }
    std::error_code ec;
    // The link names the file that is really open, whatever the path leads to by now. Checking the
    // path again instead would leave room for a change between the check and the read.
    const fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(file->fd.get()), ec);
    if (ec || !resolved_under(real, root)) {
        file->error = "the file lies outside the exports folder";
        return file;
    }
    file->size = static_cast<std::uint64_t>(st.st_size);
    if (verdicts.known_valid(st)) return file;

    // One buffer per pool thread, reused for later files. A file of 600 KiB is checked in at least
    // three reads, of at most 256, 256 and 88 KiB.
    thread_local std::vector<std::uint8_t> buffer(256 * 1024);
    support::Utf8Validator utf8;
    std::uint64_t offset = 0;
    while (offset < file->size) {
        const ssize_t n =
            ::pread(file->fd.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            file->error = support::os_error_text(errno);
            return file;
        }
        if (n == 0) break;  // shrank while being read: serve what is there
        // Invalid bytes only end the loop; complete() below gives the verdict for this case and
        // for a file that ends inside a character.
        if (!utf8.feed(buffer.data(), static_cast<std::size_t>(n))) break;
        offset += static_cast<std::uint64_t>(n);
    }
    if (!utf8.complete()) {
        file->error = "stream did not contain valid UTF-8";
        return file;
    }
    // Remembered only when every byte that st counts was checked. If st says 1000 bytes and the
    // file ends at 600, nothing is remembered and 600 becomes the size to serve.
    if (offset == file->size) verdicts.remember_valid(st);
    file->size = offset;
    return file;
}

// Runs `work` on `pool` and resumes the calling coroutine on its own executor with the result.
// `work` must not throw: nothing would resume the caller, and the pool's thread would end.
// The initiation captures only pointers: see the note on GCC 12 at write_all.
template <class R, class F>
awaitable<R> on_pool(asio::thread_pool& pool, F work) {
    // Held by shared_ptr so that the pool's handler can carry it even when F cannot be copied, and
    // the work outlives this frame if need be.
    auto job = std::make_shared<F>(std::move(work));
    auto initiate = [pool_ptr = &pool, job_ptr = &job](auto handler) {
        asio::post(*pool_ptr, [handler = std::move(handler), job = *job_ptr]() mutable {
            R result = (*job)();
            // The second post takes the result back to the caller's executor. Resuming right here
            // would run the rest of the coroutine on a pool thread, outside its strand.
            auto executor = asio::get_associated_executor(handler);
            asio::post(executor,
                       [handler = std::move(handler), result = std::move(result)]() mutable {
                           std::move(handler)(std::move(result));
                       });
        });
    };
    co_return co_await asio::async_initiate<decltype(use_awaitable), void(R)>(initiate,
                                                                              use_awaitable);
}

// Shared by the accept loop, the stop function and every connection through shared_ptr. The const
// members may be read from any connection's strand; the acceptor, wake, the counts and stopping
// are used on this strand only. io and blocking are references, so both must outlive the last
// connection.
struct Server {
    Server(const ExportContext& context, tcp::acceptor listener, std::string path)
        : io(context.io),
          blocking(context.blocking),
          root(context.exports_root),
          limits(context.limits),
          full_path(std::move(path)),
          strand(asio::make_strand(context.io)),
          acceptor(std::move(listener)),
          wake(strand) {}

    asio::io_context& io;
    asio::thread_pool& blocking;
    const fs::path root;
    const ServerLimits limits;
    const std::string full_path;
    const std::shared_ptr<Utf8Verdicts> verdicts = std::make_shared<Utf8Verdicts>();
    asio::strand<asio::io_context::executor_type> strand;
    tcp::acceptor acceptor;
    asio::steady_timer wake;  // woken when a connection ends or the server stops
    // Raised by accept_loop before a connection starts and lowered by a post to the strand when it
    // ends, in step with per_peer.
    std::size_t active = 0;
    std::map<asio::ip::address, std::size_t> per_peer;  // connections served, by address
    // Set before the acceptor is closed, so that accept_loop, however it is woken, sees that it
    // has to end.
    bool stopping = false;
};

// One accepted connection and its deadline, watched by `watchdog` on the same strand.
struct Connection {
    explicit Connection(tcp::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}
    tcp::socket socket;
    asio::steady_timer timer;
    Clock::time_point deadline = Clock::time_point::max();
    bool done = false;

    // Only an earlier deadline has to wake the watchdog. If it sleeps until second 10 and the
    // deadline moves to 40, it wakes at 10, finds time left and sleeps on until 40; if the
    // deadline moves from 40 to 15, the cancel makes it look again at once. This keeps the call
    // cheap for send_file, which makes it after each piece sent.
    void set_deadline(Clock::time_point when) {
        const bool sooner = when < deadline;
        deadline = when;
        if (sooner) timer.cancel();
    }
    void close() {
        // Errors are dropped because the peer may be gone or the watchdog may have closed the
        // socket already.
        error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }
};

// Sleeps until the deadline and looks again after each wake, so it does not matter whether the
// timer ran out or was cancelled. Closing the socket makes the connection's pending read or write
// fail, which is how serve_connection learns of the time-out.
awaitable<void> watchdog(std::shared_ptr<Connection> c) {
    while (!c->done) {
        if (c->deadline <= Clock::now()) {
            // A stalled peer: reset, dropping what is still queued for it.
            error_code ignored;
            c->socket.set_option(tcp::socket::linger(true, 0), ignored);
            c->socket.close(ignored);
            co_return;
        }
        c->timer.expires_at(c->deadline);
        error_code ec;
        co_await c->timer.async_wait(asio::redirect_error(use_awaitable, ec));
    }
}

// Builds the whole head, blank line included. extra must consist of complete lines, each with its
// CR LF. A connection that stays open needs a header only below HTTP/1.1 (version 11), where
// closing is the default.
std::string response_head(http::status status, unsigned version, bool keep_alive,
                          std::string_view content_type, std::uint64_t length,
                          std::string_view extra = {}) {
    std::string head = "HTTP/1.1 ";
    head += std::to_string(static_cast<unsigned>(status));
    head += ' ';
    head += std_view(http::obsolete_reason(status));
    head += "\r\n";
    if (!content_type.empty()) {
        head += "Content-Type: ";
        head += content_type;
        head += "\r\n";
    }
    head += "Content-Length: " + std::to_string(length) + "\r\n";
    head += extra;
    if (!keep_alive)
        head += "Connection: close\r\n";
    else if (version < 11)
        head += "Connection: keep-alive\r\n";
    head += "\r\n";
    return head;
}

// GCC 12 may destroy twice a temporary with a destructor that appears in a co_await
// expression, so every such value below is a named local and passed by reference.
awaitable<bool> write_all(Connection& c, const std::string& head, std::string_view body = {}) {
    // Head and body go out in one gathered write. The buffers only point at the text, so both must
    // stay alive until the write has ended.
    std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(body)};
    error_code ec;
    co_await asio::async_write(c.socket, buffers, asio::redirect_error(use_awaitable, ec));
    co_return !ec;
}

awaitable<bool> write_simple(Connection& c, const http::request<http::string_body>& request,
                             http::status status, std::string_view type = {},
                             std::string_view body = {}, std::string_view extra = {}) {
    // A HEAD request gets the same head as GET but no body: for "Error reading file" it says
    // Content-Length: 18 and sends none of the 18 bytes.
    const bool head_only = request.method() == http::verb::head;
    const std::string head =
        response_head(status, request.version(), request.keep_alive(), type, body.size(), extra);
    co_return co_await write_all(c, head, head_only ? std::string_view{} : body);
}

// Sends the body with sendfile(2): the file goes from the page cache to the socket without a
// copy per connection.
awaitable<bool> send_file(Connection& c, const OpenedFile& file,
                          std::chrono::milliseconds write_timeout) {
    // On a blocking socket sendfile would hold the I/O thread while the peer is slow.
    // Non-blocking, it fails with EAGAIN and the coroutine waits for room instead.
    c.socket.native_non_blocking(true);
    off_t offset = 0;
    const auto size = static_cast<off_t>(file.size);
    while (offset < size) {
        // One call sends at most 16 MiB, so 40 MiB take at least three. The kernel moves offset on
        // by what it sent, which lets the loop carry on after a partial send.
        const ssize_t n =
            ::sendfile(c.socket.native_handle(), file.fd.get(), &offset,
                       static_cast<std::size_t>(std::min<off_t>(size - offset, 1 << 24)));
        if (n > 0) {
            // Renewed with each piece sent: the time-out limits how long the peer may stall, not
            // how long the whole file takes.
            c.set_deadline(Clock::now() + write_timeout);
            continue;
        }
        if (n == 0) co_return false;  // the file shrank: the promised length cannot be kept
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) co_return false;
        error_code ec;
        co_await c.socket.async_wait(tcp::socket::wait_write,
                                     asio::redirect_error(use_awaitable, ec));
        if (ec) co_return false;
    }
    co_return true;
}

// Answers one request; false when the connection cannot go on.
awaitable<bool> respond(Server& server, Connection& c,
                        const http::request<http::string_body>& request) {
    // The host is checked before the path and the path before the method, so a wrong method on an
    // unknown path answers 404, not 405. A refusal that was written in full still returns true and
    // leaves the connection usable.
    const bool head_only = request.method() == http::verb::head;
    const auto target_parts = split_request_target(std_view(request.target()));
    // The URL given out by start_export_server names the host by its IP address, and a request
    // that names it otherwise gets 403. When the target carries an authority of its own, it must
    // pass the same test as the Host header.
    if (request.count(http::field::host) != 1 ||
        !host_is_ip_literal(std_view(request[http::field::host])) ||
        (target_parts.authority && !host_is_ip_literal(*target_parts.authority)))
        co_return co_await write_simple(c, request, http::status::forbidden);

    std::string_view target = target_parts.path;
    // A query is ignored: with no '?' the find gives npos and the target stays whole.
    target = target.substr(0, target.find('?'));
    if (target != export_route)
        co_return co_await write_simple(c, request, http::status::not_found);
    if (request.method() != http::verb::get && !head_only)
        co_return co_await write_simple(c, request, http::status::method_not_allowed, {}, {},
                                        "Allow: GET,HEAD\r\n");

    // The job takes copies, so it needs neither the server nor this coroutine while it runs on the
    // pool. The catch keeps on_pool's rule that work must not throw, turning an exception into a
    // file with an error.
    auto open = [path = server.full_path, root = server.root, verdicts = server.verdicts] {
        try {
            return open_export_file(path, root, *verdicts);
        } catch (const std::exception& e) {
            auto failed = std::make_shared<OpenedFile>();
            failed->error = e.what();
            return failed;
        }
    };
    const std::shared_ptr<OpenedFile> file =
        co_await on_pool<std::shared_ptr<OpenedFile>>(server.blocking, std::move(open));
    // The cause goes to the log alone; the client gets a fixed text.
    if (!file->error.empty()) {
        support::print_error_line("Error reading file: " + file->error);
        co_return co_await write_simple(c, request, http::status::internal_server_error,
                                        "text/plain; charset=utf-8", "Error reading file");
    }
    const std::string head = response_head(http::status::ok, request.version(),
                                           request.keep_alive(), "application/json", file->size);
    if (!co_await write_all(c, head)) co_return false;
    if (head_only) co_return true;
    // The head has promised file->size bytes, so a send that stops short returns false and the
    // connection is closed rather than used for another response.
    co_return co_await send_file(c, *file, server.limits.write_timeout);
}

// Reads and answers requests in turn until one asks to close, a read fails or a response cannot be
// finished. The deadline alternates between the read limit, which also covers waiting idle for the
// next request, and the write limit.
awaitable<void> serve_connection(std::shared_ptr<Server> server, tcp::socket socket) {
    auto c = std::make_shared<Connection>(std::move(socket));
    c->set_deadline(Clock::now() + server->limits.read_timeout);
    asio::co_spawn(c->socket.get_executor(), watchdog(c), asio::detached);
    // Kept across requests, because a read may already have taken in the start of the next one.
    boost::beast::flat_buffer buffer(16 * 1024);
    for (;;) {
        // A parser holds a single message, so each request needs a new one.
        http::request_parser<http::string_body> parser;
        parser.header_limit(8 * 1024);
        parser.body_limit(16 * 1024);
        c->set_deadline(Clock::now() + server->limits.read_timeout);
        error_code ec;
        co_await http::async_read(c->socket, buffer, parser,
                                  asio::redirect_error(use_awaitable, ec));
        // This is the one read error that gets an answer. The others, such as the peer closing or
        // the watchdog's time-out, simply end the connection.
        if (ec == http::error::header_limit) {
            const std::string head =
                "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\n"
                "Connection: close\r\n\r\n";
            co_await write_all(*c, head);
            break;
        }
        if (ec) break;
        c->set_deadline(Clock::now() + server->limits.write_timeout);
        const auto& request = parser.get();
        if (!co_await respond(*server, *c, request) || !request.keep_alive()) break;
    }
    // Without the flag and the cancel, the watchdog would hold the connection object until the
    // deadline.
    c->done = true;
    c->timer.cancel();
    c->close();
}

// Accepts while places are free and leaves when stopping is set. Each wait is followed by a fresh
// look at the state, since wake is cancelled both for a freed place and for the stop.
awaitable<void> accept_loop(std::shared_ptr<Server> s) {
    for (;;) {
        error_code ec;
        while (s->active >= s->limits.max_connections && !s->stopping) {
            // No time-out is wanted here: only a cancel ends this wait. New clients meanwhile
            // queue in the kernel's listen backlog.
            s->wake.expires_at(Clock::time_point::max());
            co_await s->wake.async_wait(asio::redirect_error(use_awaitable, ec));
        }
        if (s->stopping) break;
        // A strand per connection keeps its socket, timer and watchdog in order while different
        // connections run in parallel.
        auto connection_strand = asio::make_strand(s->io);
        tcp::socket socket = co_await s->acceptor.async_accept(
            connection_strand, asio::redirect_error(use_awaitable, ec));
        if (s->stopping || !s->acceptor.is_open()) break;
        if (ec) {
            // Out of descriptors and the like: skip this one, without spinning.
            s->wake.expires_after(std::chrono::milliseconds(50));
            co_await s->wake.async_wait(asio::redirect_error(use_awaitable, ec));
            continue;
        }
        error_code no_peer;
        const auto peer = socket.remote_endpoint(no_peer).address();
        // One address may not hold every place: half-sent requests would keep the share from
        // everyone else until their time-out.
        if (no_peer || s->per_peer[peer] >= s->limits.max_per_peer) {
            // Looking the peer up has created an entry with count 0; it is removed again so that a
            // refused address leaves nothing in the map.
            if (!no_peer && s->per_peer[peer] == 0) s->per_peer.erase(peer);
            error_code ignored;
            socket.close(ignored);
            continue;
        }
        // Counted before the connection starts, so the next round already sees the place taken.
        // With max_per_peer at 2, an address is accepted at counts 0 and 1 and refused at 2.
        ++s->per_peer[peer];
        ++s->active;
        // Fetched beforehand because the call below also moves the socket, and the order in which
        // arguments are evaluated is not fixed.
        auto executor = socket.get_executor();
        asio::co_spawn(executor, serve_connection(s, std::move(socket)),
                       [s, peer](std::exception_ptr) {
                           // This handler runs on the connection's side, also after an exception,
                           // while the counts belong to the server's strand. The cancel then wakes
                           // an accept loop that is waiting for a place.
                           asio::post(s->strand, [s, peer] {
                               --s->active;
                               if (--s->per_peer[peer] == 0) s->per_peer.erase(peer);
                               s->wake.cancel();
                           });
                       });
    }
}

}  // namespace

// Keeps the last four decimal digits, padded with zeros: 7 gives "0007" and 123456 gives "3456".
std::string verification_code_from(std::uint64_t n) {
    char text[8];
    std::snprintf(text, sizeof text, "%04u", static_cast<unsigned>(n % 10000));
    return text;
}

std::string random_verification_code() {
    std::random_device source;
    // Both bounds are included, so the modulo in verification_code_from leaves the number as it
    // is.
    return verification_code_from(std::uniform_int_distribution<unsigned>(0, 9999)(source));
}

std::string random_share_uuid() {
    return boost::uuids::to_string(boost::uuids::random_generator()());
}

// Returns an acceptor that is already listening, or throws ExportError with the system's text.
// Until the hand-over fd owns the socket, so each throw closes it.
tcp::acceptor bind_export_listener(asio::io_context& io, const asio::ip::address_v4& address,
                                   std::uint16_t port) {
    support::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) throw ExportError(support::os_error_text(errno));
    // SO_REUSEADDR lets a new share bind the port while connections of an earlier one linger in
    // TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = htonl(address.to_uint());
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        ::listen(fd.get(), 128) != 0)
        throw ExportError(support::os_error_text(errno));
    try {
        tcp::acceptor acceptor(io, tcp::v4(), fd.get());
        fd.release();  // the acceptor owns it now
        return acceptor;
    } catch (const boost::system::system_error& e) {
        throw ExportError(support::os_error_text(e.code().value()));
    }
}

platform::TaskHandle run_export_http_server(const ExportContext& context, tcp::acceptor listener,
                                            std::string full_path) {
    auto server = std::make_shared<Server>(context, std::move(listener), std::move(full_path));
    // Closing the acceptor ends a pending accept, and the cancel ends a wait for a place or a
    // pause. Connections already accepted are not touched: they hold the server themselves and run
    // to their own end or deadline.
    return spawn_abortable(server->strand, accept_loop(server), [server] {
        server->stopping = true;
        error_code ignored;
        server->acceptor.close(ignored);
        server->wake.cancel();
    });
}

// The checks, the address look-up and the bind come before any change to state, so a failure in
// one of them leaves the slots as they were.
std::string start_export_server(AppState& state, const ExportContext& context,
                                const std::string& full_path) {
    if (full_path.empty() || full_path.front() != '/')
        throw ExportError("Provided path is not absolute");
    struct stat st {};
    // A missing file and one outside the exports folder give the same message.
    if (::stat(full_path.c_str(), &st) != 0 || !path_under(full_path, context.exports_root))
        throw ExportError("File not found at: " + full_path);

    asio::ip::address_v4 address;
    try {
        // Used for the URL and the responder only; the listener below accepts on every interface.
        address = support::net::get_local_ip();
    } catch (const support::net::LocalAddressError& e) {
        throw ExportError(e.what());
    }
    const std::string uuid = random_share_uuid();
    const std::string code = random_verification_code();

    auto listener =
        bind_export_listener(context.io, asio::ip::address_v4::any(), export_server_port);
    // A handle still in the slot belongs to a server that has ended: it held the port otherwise.
    if (auto old = state.server_handle->replace(
            run_export_http_server(context, std::move(listener), full_path)))
        old->abort();

    // Started after the listener is bound, so the port it is given already takes connections.
    auto responder =
        run_msearch_responder(context.io, address.to_string(), export_server_port, uuid, code);
    if (auto old = state.msearch_handle->replace(std::move(responder))) {
        // The old responder is waited for, so that it has finished before the call returns.
        old->abort();
        old->join();
    }

    state.served_file->set(full_path);

    const std::string url = "http://" + address.to_string() + ":" +
                            std::to_string(export_server_port) + std::string(export_route);
    // The code is written as a string, which keeps its leading zeros.
    return nlohmann::json{{"code", code}, {"url", url}}.dump();
}

// Both tasks are aborted before either is waited for, so they wind down side by side. An empty
// slot is passed over, which makes a call with nothing shared harmless.
void stop_export_server(AppState& state) {
    auto responder = state.msearch_handle->take();
    if (responder) responder->abort();
    auto server = state.server_handle->take();
    if (server) server->abort();
    // Answer only once both sockets are closed, so a new share can bind at once.
    if (responder) responder->join();
    if (server) server->join();
    // From here on remove_served_file finds no path and deletes nothing.
    state.served_file->take();  // the page removes the file itself
}

void remove_served_file(AppState& state) {
    // Taking the path empties the slot, so a second call returns at the next line. symlink_status
    // below does not follow links, so a link is not a regular file here and stays, as does its
    // target.
    const std::string path = state.served_file->take();
    if (path.empty()) return;
    std::error_code ignored;
    // Only a regular file: a folder may be shared too, and is not ours to remove.
    if (fs::is_regular_file(fs::symlink_status(path, ignored))) fs::remove(path, ignored);
}

}  // namespace zelvic::transfer
