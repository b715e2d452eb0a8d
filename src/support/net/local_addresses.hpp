#pragma once

#include <boost/asio/ip/address.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace zelvic::support::net {

using IpAddress = boost::asio::ip::address;

// A failure of the interface-address lister; its text reaches callers unchanged.
struct LocalAddressError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr const char* local_ip_unavailable_text =
    "The Local IP Address wasn't available in the network interfaces list/table";

// The IPv4 source address the routing table picks for traffic to outside networks (asked of the
// kernel for a documentation-range address: no packet is sent). Throws LocalAddressError.
boost::asio::ip::address_v4 get_local_ip();

// Every address of every interface, each once, IPv4 first, then by numeric value.
// Throws LocalAddressError.
std::vector<IpAddress> list_local_addresses();

// The ordering and de-duplication of list_local_addresses, on a given list (scope ids are dropped).
std::vector<IpAddress> sort_unique_addresses(std::vector<IpAddress> addresses);

// Dotted decimal, or RFC 5952 text for IPv6 (no zone index; IPv4-mapped as ::ffff:a.b.c.d).
std::string format_local_address(const IpAddress& address);
std::vector<std::string> local_addresses_to_strings(const std::vector<IpAddress>& addresses);

// One up IPv4 interface as the SSDP responder needs it.
struct Ipv4Interface {
    std::string name;
    unsigned index = 0;
    boost::asio::ip::address_v4 address;
    boost::asio::ip::address_v4 netmask;
    boost::asio::ip::address_v4 peer;  // point-to-point links only
    bool loopback = false;
    bool multicast = false;
    bool point_to_point = false;
};
std::vector<Ipv4Interface> list_up_ipv4_interfaces();

// Whether `sender` lies on a subnet one of `interfaces` is directly attached to.
bool on_connected_subnet(const std::vector<Ipv4Interface>& interfaces,
                         const boost::asio::ip::address_v4& sender);

}  // namespace zelvic::support::net
