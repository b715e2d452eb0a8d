/*
 * Sends one multicast search over UDP and passes on the usable replies that arrive within a time
 * window. run_ssdp_search prepares the socket on the calling thread, hands it to Asio, and leaves
 * a timer and a reading coroutine on one strand, sharing a Search. The timer ends the window by
 * setting a flag and cancelling the receive; the coroutine's completion handler then closes the
 * socket and reports through done. A set-up failure calls done directly and starts neither.
 */
#include "commands/ssdp_raw/ssdp_search.hpp"

#include "platform/host.hpp"
#include "support/console.hpp"
#include "support/fd.hpp"
#include "support/net/local_addresses.hpp"
#include "support/text.hpp"

#include <utility>  // before Asio, for co_await with Boost 1.74

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <memory>

namespace zelvic::ssdp_raw {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using boost::system::error_code;
using udp = asio::ip::udp;

// Kept alive by the shared_ptr copies in the timer handler, the coroutine and its completion
// handler. All three run on the strand, so expired needs no lock.
struct Search {
    Search(asio::io_context& io, Emit e, Done d)
        : strand(asio::make_strand(io)),
          socket(strand),
          timer(strand),
          emit(std::move(e)),
          done(std::move(d)) {}
    asio::strand<asio::io_context::executor_type> strand;
    udp::socket socket;
    asio::steady_timer timer;
    Emit emit;
    Done done;
    bool expired = false;
};

// A throwing emit is logged and swallowed: in read_replies it would otherwise end the coroutine,
// and the whole search with it, over one event.
void emit_logged(const Emit& emit, const std::string& event, const platform::json& payload) {
    try {
        emit(event, payload);
    } catch (const std::exception& e) {
        support::print_error_line("Failed to emit " + event + ": " + e.what());
    }
}

awaitable<void> read_replies(std::shared_ptr<Search> s) {
    std::array<char, 2048> buffer;
    udp::endpoint sender;
    for (;;) {
        error_code ec;
        const std::size_t n = co_await s->socket.async_receive_from(
            asio::buffer(buffer), sender, asio::redirect_error(use_awaitable, ec));
        // Checked before ec, because a datagram may complete the receive just before the timer's
        // cancel, which then finds nothing to cancel. The flag still ends the loop.
        if (s->expired) break;
        if (ec) {
            if (ec == asio::error::operation_aborted) break;
            support::print_error_line("Multicast socket receive error: " +
                                      support::os_error_text(ec.value()));
            continue;
        }
        const std::string_view text(buffer.data(), n);
        if (!support::is_valid_utf8(text)) continue;
        const SsdpResponse response = parse_ssdp_reply(text);
        if (!has_usable_location(response) ||
            !location_is_from(response.location, sender.address()))
            continue;
        emit_logged(s->emit, "ssdp-response", ssdp_response_json(response));
    }
}

}  // namespace

void run_ssdp_search(asio::io_context& io, Emit emit, Done done, std::chrono::milliseconds window) {
    asio::ip::address_v4 local = asio::ip::address_v4::any();
    try {
        local = support::net::get_local_ip();
    } catch (const std::exception&) {
        // search from every interface instead
    }
    const std::string bind_text = local.to_string() + ":0";
    support::print_line("Multicast: Binding to local interface " + bind_text);

    auto s = std::make_shared<Search>(io, std::move(emit), std::move(done));
    support::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Port 0 in the zeroed address lets the system pick a free port. Replies come back to it
    // because the search leaves through this same socket.
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(local.to_uint());
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        // Saved at once, since building the message could change errno.
        const int error = errno;
        s->done("Failed to bind socket to " + bind_text + ": " + support::os_error_text(error));
        return;
    }
    const int ttl = 2;
    if (::setsockopt(fd.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0)
        support::print_error_line("Multicast: Warning - Failed to set multicast TTL: " +
                                  support::os_error_text(errno));

    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(1900);
    ::inet_pton(AF_INET, "239.255.255.250", &group.sin_addr);
    // Sent before Asio takes the socket over; an early reply waits in the socket's receive buffer
    // until the coroutine reads it.
    if (::sendto(fd.get(), msearch_request.data(), msearch_request.size(), 0,
                 reinterpret_cast<sockaddr*>(&group), sizeof group) < 0) {
        const std::string message =
            "Failed to send M-SEARCH multicast packet: " + support::os_error_text(errno);
        support::print_error_line(message);
        emit_logged(s->emit, "ssdp-error", message);
        s->done(message);
        return;
    }
    const auto start = std::chrono::steady_clock::now();

    error_code ec;
    s->socket.assign(udp::v4(), fd.get(), ec);
    // Released only on success: after a failed assign, fd still owns the descriptor and closes it
    // on return.
    if (!ec) fd.release();  // the socket owns it now
    if (ec) {
        s->done("Failed to bind socket to " + bind_text + ": " +
                support::os_error_text(ec.value()));
        return;
    }
    s->timer.expires_at(start + window);
    s->timer.async_wait([s](error_code e) {
        // An error here means that the completion handler below cancelled the timer, the reading
        // having ended first.
        if (e) return;
        s->expired = true;
        error_code ignored;
        s->socket.cancel(ignored);
    });
    asio::co_spawn(s->strand, read_replies(s), [s](std::exception_ptr error) {
        // Needed when the reading ended before the window did: the pending wait would otherwise
        // hold s until the timer ran out.
        s->timer.cancel();
        error_code ignored;
        s->socket.close(ignored);
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                s->done(e.what());
                return;
            }
        }
        s->done(std::nullopt);
    });
}

void register_commands(platform::CommandTable& table) {
    table.set(platform::Command::start_ssdp_raw_scan, platform::Runs::task,
              [](platform::Call& call) {
                  // Copied out of call because the callbacks run after this handler has returned.
                  // host stays a plain pointer, so it must outlive the search.
                  platform::Host* host = call.host;
                  platform::Resolver resolver = call.resolver;
                  run_ssdp_search(
                      host->runtime().io(),
                      [host](const std::string& event, const platform::json& payload) {
                          host->emit(event, payload);
                      },
                      [resolver](std::optional<std::string> failure) {
                          if (failure)
                              resolver.reject(*failure);
                          else
                              resolver.resolve(nullptr);
                      });
              });
}

}  // namespace zelvic::ssdp_raw
