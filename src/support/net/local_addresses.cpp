/*
 * Finds the machine's own IP addresses, puts them in order, writes them as text and tells whether
 * a sender is on a directly connected IPv4 network. The local IPv4 address comes from a routing
 * query over a netlink socket, with the interface list as fallback when the route names no source.
 * The address lists come from getifaddrs, whose result is held by an owner that frees it on every
 * way out. System failures surface as LocalAddressError, and no state is kept between calls.
 */
#include "support/net/local_addresses.hpp"

#include "support/fd.hpp"
#include "support/text.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace zelvic::support::net {
namespace {

using boost::asio::ip::address_v4;
using boost::asio::ip::address_v6;

// Callers pass the error text already built from errno, so no later call can overwrite the code
// first.
[[noreturn]] void fail_exchange(const std::string& description) {
    throw LocalAddressError("An error occurred executing the underlying strategy error.\n" +
                            description);
}

struct IfAddrs {
    ifaddrs* list = nullptr;
    ~IfAddrs() {
        if (list) ::freeifaddrs(list);
    }
};

IfAddrs read_ifaddrs() {
    IfAddrs addrs;
    if (::getifaddrs(&addrs.list) != 0) fail_exchange(os_error_text(errno));
    return addrs;
}

address_v4 v4_of(const sockaddr* sa) {
    return address_v4(ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr));
}

// Asks the kernel which route it would take to `destination`; answers its preferred source.
std::optional<address_v4> route_source(in_addr destination) {
    UniqueFd sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!sock) fail_exchange(os_error_text(errno));
    // Bounds each wait for the kernel's answer to two seconds; a receive that times out ends in
    // fail_exchange like other errors.
    timeval timeout{2, 0};
    ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    struct {
        nlmsghdr header;
        rtmsg route;
        std::array<char, 32> attributes;
    } request{};
    // At first the length covers only the header and the route message (16 + 12 = 28 bytes), which
    // is where the destination attribute is then placed.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = AF_INET;
    // All 32 bits count, so the lookup is for one host and not a network.
    request.route.rtm_dst_len = 32;
    auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) +
                                                NLMSG_ALIGN(request.header.nlmsg_len));
    attribute->rta_type = RTA_DST;
    attribute->rta_len = RTA_LENGTH(sizeof destination);
    std::memcpy(RTA_DATA(attribute), &destination, sizeof destination);
    // Adding the attribute (4 bytes of header, 4 of address) makes 36 bytes, the amount sent
    // below; without this the kernel would not see the destination.
    request.header.nlmsg_len =
        NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(sock.get(), &request, request.header.nlmsg_len, 0,
                 reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        fail_exchange(os_error_text(errno));

    std::array<char, 8192> buffer;
    for (;;) {
        const ssize_t n = ::recv(sock.get(), buffer.data(), buffer.size(), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_exchange(os_error_text(errno));
        }
        int remaining = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, remaining);
             h = NLMSG_NEXT(h, remaining)) {
            // Only messages carrying the request's sequence number answer it.
            if (h->nlmsg_seq != 1) continue;
            if (h->nlmsg_type == NLMSG_ERROR) {
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                // Netlink reports errors as negated errno values; zero is a mere acknowledgement,
                // so reading goes on.
                const int code = -error->error;
                if (code == 0) continue;
                // Having no route means there is no usable local address, which gets its own text
                // instead of the generic failure.
                if (code == ENETUNREACH || code == EHOSTUNREACH)
                    throw LocalAddressError(local_ip_unavailable_text);
                fail_exchange(os_error_text(code));
            }
            if (h->nlmsg_type != RTM_NEWROUTE) continue;
            auto* route = static_cast<rtmsg*>(NLMSG_DATA(h));
            int length = static_cast<int>(RTM_PAYLOAD(h));
            for (auto* a = RTM_RTA(route); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
                // The attribute's size is checked before its bytes are copied out, still in
                // network order.
                if (a->rta_type == RTA_PREFSRC && RTA_PAYLOAD(a) == sizeof(in_addr)) {
                    in_addr source;
                    std::memcpy(&source, RTA_DATA(a), sizeof source);
                    return address_v4(ntohl(source.s_addr));
                }
            }
            // The route was found but names no preferred source, which get_local_ip takes as the
            // cue for its fallback.
            return std::nullopt;
        }
    }
}

}  // namespace

address_v4 get_local_ip() {
    // This address belongs to a block reserved for documentation. It is only looked up in the
    // routing table; nothing is sent to it.
    in_addr documentation{};
    ::inet_pton(AF_INET, "192.0.2.0", &documentation);
    if (auto source = route_source(documentation)) return *source;
    // A route without a preferred source: take the first up, non-loopback IPv4 address.
    for (const auto& interface : list_up_ipv4_interfaces())
        if (!interface.loopback) return interface.address;
    throw LocalAddressError(local_ip_unavailable_text);
}

std::vector<IpAddress> sort_unique_addresses(std::vector<IpAddress> addresses) {
    for (auto& a : addresses)
        if (a.is_v6()) a = address_v6(a.to_v6().to_bytes());  // drop the zone
    auto before = [](const IpAddress& a, const IpAddress& b) {
        if (a.is_v4() != b.is_v4()) return a.is_v4();
        if (a.is_v4()) return a.to_v4().to_uint() < b.to_v4().to_uint();
        return a.to_v6().to_bytes() < b.to_v6().to_bytes();
    };
    std::sort(addresses.begin(), addresses.end(), before);
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    return addresses;
}

std::vector<IpAddress> list_local_addresses() {
    IfAddrs addrs = read_ifaddrs();
    std::vector<IpAddress> found;
    for (ifaddrs* i = addrs.list; i; i = i->ifa_next) {
        // An interface can be listed without an address.
        if (!i->ifa_addr) continue;
        if (i->ifa_addr->sa_family == AF_INET) {
            found.emplace_back(v4_of(i->ifa_addr));
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            address_v6::bytes_type bytes;
            std::memcpy(bytes.data(),
                        reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr.s6_addr, 16);
            found.emplace_back(address_v6(bytes));
        }
    }
    return sort_unique_addresses(std::move(found));
}

std::string format_local_address(const IpAddress& address) {
    if (address.is_v4()) return address.to_v4().to_string();
    const auto bytes = address.to_v6().to_bytes();
    std::array<unsigned, 8> groups;
    // Each group joins two bytes, high byte first: 0x20 and 0x01 give 0x2001.
    for (int g = 0; g < 8; ++g) groups[g] = (bytes[2 * g] << 8) | bytes[2 * g + 1];

    // Ten zero bytes followed by ffff mark an IPv4-mapped address, whose last four bytes are
    // written in dotted form.
    const bool mapped =
        std::all_of(bytes.begin(), bytes.begin() + 10, [](auto b) { return b == 0; }) &&
        groups[5] == 0xffff;
    if (mapped) {
        return "::ffff:" + address_v4({bytes[12], bytes[13], bytes[14], bytes[15]}).to_string();
    }
    // The longest run of zero groups (the first of equal runs), if it spans two or more.
    int best = -1, best_len = 0;
    for (int g = 0; g < 8;) {
        if (groups[g] != 0) {
            ++g;
            continue;
        }
        int end = g;
        while (end < 8 && groups[end] == 0) ++end;
        // The strict comparison keeps the first of equally long runs.
        if (end - g > best_len) {
            best = g;
            best_len = end - g;
        }
        g = end;
    }
    // A lone zero group is written as "0", not shortened.
    if (best_len < 2) best = -1;
    std::string text;
    char hex[8];
    for (int g = 0; g < 8; ++g) {
        if (g == best) {
            text += "::";
            // Moves to the run's last group, and the loop's own step leaves it. For fe80::1 the
            // run starts at 1 and spans 6, so g becomes 6 and the next group written is 7.
            g += best_len - 1;
            continue;
        }
        // After "::" no further colon is added, and none goes before the first group.
        if (!text.empty() && text.back() != ':') text += ':';
        std::snprintf(hex, sizeof hex, "%x", groups[g]);
        text += hex;
    }
    return text;
}

std::vector<std::string> local_addresses_to_strings(const std::vector<IpAddress>& addresses) {
    std::vector<std::string> texts;
    texts.reserve(addresses.size());
    for (const auto& a : addresses) texts.push_back(format_local_address(a));
    return texts;
}

std::vector<Ipv4Interface> list_up_ipv4_interfaces() {
    IfAddrs addrs = read_ifaddrs();
    std::vector<Ipv4Interface> list;
    for (ifaddrs* i = addrs.list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
        Ipv4Interface entry;
        entry.name = i->ifa_name ? i->ifa_name : "";
        // The index is 0 if the interface has vanished since the list was read.
        entry.index = ::if_nametoindex(entry.name.c_str());
        entry.address = v4_of(i->ifa_addr);
        if (i->ifa_netmask) entry.netmask = v4_of(i->ifa_netmask);
        entry.loopback = i->ifa_flags & IFF_LOOPBACK;
        entry.multicast = i->ifa_flags & IFF_MULTICAST;
        entry.point_to_point = i->ifa_flags & IFF_POINTOPOINT;
        // On Linux this field shares its storage with the broadcast address, so it is a peer only
        // when the point-to-point flag is set.
        if (entry.point_to_point && i->ifa_dstaddr && i->ifa_dstaddr->sa_family == AF_INET)
            entry.peer = v4_of(i->ifa_dstaddr);
        list.push_back(std::move(entry));
    }
    return list;
}

bool on_connected_subnet(const std::vector<Ipv4Interface>& interfaces, const address_v4& sender) {
    const auto s = sender.to_uint();
    for (const auto& i : interfaces) {
        if (i.point_to_point && !i.peer.is_unspecified() && i.peer == sender) return true;
        const auto mask = i.netmask.to_uint();
        if ((i.address.to_uint() & mask) == (s & mask)) return true;
    }
    return false;
}

}  // namespace zelvic::support::net
