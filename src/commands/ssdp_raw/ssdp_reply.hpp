#pragma once

// What a device's answer to the search says: the pure reading of the datagram, apart from the
// sockets that receive it.

#include <boost/asio/ip/address.hpp>

#include <string>
#include <string_view>

namespace zelvic::ssdp_raw {

// The fields of one reply that the page's discovery reads; "" when the reply has none.
struct SsdpResponse {
    std::string location;
    std::string search_target;
    std::string server;
    std::string usn;
};

// Reads the LOCATION, ST, SERVER and USN header lines of a reply (lines end at CR LF only;
// names are trimmed and compared in lower case; a later line replaces an earlier one).
SsdpResponse parse_ssdp_reply(std::string_view text);

// Compact JSON with the keys in the order location, search_target, server, usn.
std::string ssdp_response_json(const SsdpResponse& response);

// Whether a reply is worth an event: its LOCATION is an http:// or https:// address.
bool has_usable_location(const SsdpResponse& response);

// Whether a LOCATION's host is the address a reply came from (any loopback address for a reply
// from loopback): a device describes itself, so a reply that points elsewhere would send the
// page to a host that never answered.
bool location_is_from(std::string_view location, const boost::asio::ip::address& sender);

}  // namespace zelvic::ssdp_raw
