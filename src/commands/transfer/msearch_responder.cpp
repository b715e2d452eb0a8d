/*
 * Answers SSDP searches on UDP port 1900 with one prepared reply until the task is aborted. The
 * entry point builds the shared state and sets up the socket, then spawns the receive loop, which
 * starts a second loop that keeps the group memberships current. A datagram must pass the text,
 * search, subnet and rate checks, in that order, before the reply goes out. Both loops run on one
 * strand, so they touch the state without a lock, and each holds it by shared_ptr, so it lives
 * until the last one ends.
 */
#include "commands/transfer/msearch_responder.hpp"

#include "commands/transfer/abortable_task.hpp"
#include "support/console.hpp"
#include "support/fd.hpp"
#include "support/net/local_addresses.hpp"
#include "support/text.hpp"

#include <utility>  // before Asio, for co_await with Boost 1.74

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

namespace zelvic::transfer {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using boost::system::error_code;
using udp = asio::ip::udp;
using Clock = std::chrono::steady_clock;

constexpr auto interface_refresh = std::chrono::seconds(5);

struct Responder {
    Responder(asio::io_context& io, std::string address, std::uint16_t port, std::string uuid,
              std::string code)
        : strand(asio::make_strand(io)),
          socket(strand),
          refresh(strand),
          code(code),
          reply(msearch_reply(address, port, uuid, code)) {}

    // Declared first because members are built in this order and the socket and timer are
    // constructed on it.
    asio::strand<asio::io_context::executor_type> strand;
    udp::socket socket;
    asio::steady_timer refresh;
    const std::string code;
    const std::string reply;  // the same for every searcher
    std::vector<support::net::Ipv4Interface> interfaces;
    Clock::time_point interfaces_read;
    AnswerLimiter limiter;
    // Set by the abort handler; both loops test it after each wait, since a cancelled wait resumes
    // them too.
    bool stopping = false;
};

// Re-reads the interfaces and joins the SSDP group on each one that can carry it, so searches
// sent to the group reach this socket (joining twice is refused by the kernel and ignored).
void refresh_interfaces(Responder& r) {
    try {
        r.interfaces = support::net::list_up_ipv4_interfaces();
    } catch (const std::exception&) {
        // keep what was known
    }
    // Stamped even when the listing threw, so failed reads count towards the one-second pause in
    // sender_allowed as well.
    r.interfaces_read = Clock::now();
    for (const auto& i : r.interfaces) {
        if (i.loopback || !i.multicast) continue;
        ip_mreqn membership{};
        ::inet_pton(AF_INET, "239.255.255.250", &membership.imr_multiaddr);
        // to_uint gives host byte order, while the kernel expects network order.
        membership.imr_address.s_addr = htonl(i.address.to_uint());
        membership.imr_ifindex = static_cast<int>(i.index);
        ::setsockopt(r.socket.native_handle(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership,
                     sizeof membership);
    }
}

bool set_up(Responder& r) {
    support::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        support::print_error_line("MSearch: socket failed: " + support::os_error_text(errno));
        return false;
    }
    // Both options must be set before bind to have effect there; they let this socket share port
    // 1900 with others that set them too.
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(ssdp_port);
    where.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        support::print_error_line("MSearch: bind failed: " + support::os_error_text(errno));
        return false;
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    error_code ec;
    // On failure the descriptor still belongs to fd, so it is released only after this succeeds;
    // that leaves exactly one owner to close it.
    r.socket.assign(udp::v4(), fd.get(), ec);
    if (ec) {
        support::print_error_line("MSearch: from_std failed: " +
                                  support::os_error_text(ec.value()));
        return false;
    }
    fd.release();  // the socket owns it now
    // Must follow the assign, because the group is joined through the socket's native handle.
    refresh_interfaces(r);
    support::print_line("MSearch: listening on 0.0.0.0:1900 (code=" + r.code + ")");
    return true;
}

// Tests the subnet before the limiter, so a sender from elsewhere takes up no window. An unknown
// subnet may belong to an interface that has just come up, so the list is read again, but not
// within a second of the last read: after a read at 10.0 s, such a sender is refused at 10.4 s and
// causes a new read at 11.2 s.
bool sender_allowed(Responder& r, const asio::ip::address_v4& sender) {
    const auto now = Clock::now();
    if (!support::net::on_connected_subnet(r.interfaces, sender)) {
        if (now - r.interfaces_read < std::chrono::seconds(1)) return false;
        refresh_interfaces(r);
        if (!support::net::on_connected_subnet(r.interfaces, sender)) return false;
    }
    return r.limiter.allow(sender.to_uint(), now);
}

// Joins the group on interfaces that appear later. Searches sent to the group there might
// otherwise never arrive, and so could not trigger the re-read in sender_allowed either.
awaitable<void> refresh_loop(std::shared_ptr<Responder> r) {
    while (!r->stopping) {
        r->refresh.expires_after(interface_refresh);
        error_code ec;
        co_await r->refresh.async_wait(asio::redirect_error(use_awaitable, ec));
        if (r->stopping) break;
        refresh_interfaces(*r);
    }
}

awaitable<void> serve(std::shared_ptr<Responder> r, bool ready) {
    // After a failed set-up the task ends at once, so the caller gets a handle in either case.
    if (!ready) co_return;
    asio::co_spawn(r->strand, refresh_loop(r), asio::detached);
    std::array<char, 2048> buffer{};
    udp::endpoint sender;
    while (!r->stopping) {
        error_code ec;
        const std::size_t n = co_await r->socket.async_receive_from(
            asio::buffer(buffer), sender, asio::redirect_error(use_awaitable, ec));
        // Tested before the error, because closing the socket also completes the receive with one;
        // that must end the loop quietly instead of being logged.
        if (r->stopping || !r->socket.is_open()) break;
        if (ec) {
            support::print_error_line("MSearch: recv error: " + support::os_error_text(ec.value()));
            continue;
        }
        const std::string_view text(buffer.data(), n);
        if (!support::is_valid_utf8(text) || !is_export_search(text)) continue;
        const auto from = sender.address();
        if (!from.is_v4() || !sender_allowed(*r, from.to_v4())) continue;
        support::print_line("MSearch: responding to " + from.to_string() + ":" +
                            std::to_string(sender.port()));
        r->socket.send_to(asio::buffer(r->reply), sender, 0,
                          ec);  // a lost reply is the searcher's to retry
    }
}

}  // namespace

platform::TaskHandle run_msearch_responder(asio::io_context& io, std::string address,
                                           std::uint16_t port, std::string uuid, std::string code) {
    auto r =
        std::make_shared<Responder>(io, std::move(address), port, std::move(uuid), std::move(code));
    // Set up before returning, so a search sent right after the start is heard.
    const bool ready = set_up(*r);
    // The flag is set before the cancel and the close, so a loop they wake finds it set. It is
    // also what ends refresh_loop when the timer has already expired and cancel has nothing left
    // to interrupt.
    return spawn_abortable(r->strand, serve(r, ready), [r] {
        r->stopping = true;
        r->refresh.cancel();
        error_code ignored;
        r->socket.close(ignored);
    });
}

}  // namespace zelvic::transfer
