/*
 * Turns one reply datagram into four strings and judges whether it is worth reporting. The search
 * loop parses the text first, then puts the parsed location to has_usable_location and
 * location_is_from, and writes the reply as JSON only when both agree. The functions share no
 * state and touch no socket.
 */
#include "commands/ssdp_raw/ssdp_reply.hpp"

#include "support/text.hpp"

#include <nlohmann/json.hpp>

namespace zelvic::ssdp_raw {

namespace asio = boost::asio;
using boost::system::error_code;

SsdpResponse parse_ssdp_reply(std::string_view text) {
    SsdpResponse r;
    while (true) {
        // The last line may lack its CR LF: end is then npos, substr takes all that is left, and
        // the loop stops below.
        const auto end = text.find("\r\n");
        const std::string_view line = text.substr(0, end);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            const std::string name = support::ascii_lower(support::trim(line.substr(0, colon)));
            const std::string value(support::trim(line.substr(colon + 1)));
            if (name == "location")
                r.location = value;
            else if (name == "st")
                r.search_target = value;
            else if (name == "usn")
                r.usn = value;
            else if (name == "server")
                r.server = value;
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 2);
    }
    return r;
}

std::string ssdp_response_json(const SsdpResponse& response) {
    nlohmann::ordered_json j;
    j["location"] = response.location;
    j["search_target"] = response.search_target;
    j["server"] = response.server;
    j["usn"] = response.usn;
    return j.dump();
}

bool has_usable_location(const SsdpResponse& response) {
    const std::string start =
        support::ascii_lower(std::string_view(response.location).substr(0, 8));
    return start.rfind("http://", 0) == 0 || start == "https://";
}

bool location_is_from(std::string_view location, const asio::ip::address& sender) {
    const auto scheme = location.find("://");
    if (scheme == std::string_view::npos) return false;
    std::string_view rest = location.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (rest.find('@') != std::string_view::npos) return false;
    std::string_view host = rest;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        host = host.substr(1, close - 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    error_code ec;
    // make_address reads literals only and looks no name up, so a location with a host name is
    // refused.
    auto address = asio::ip::make_address(std::string(host), ec);
    if (ec) return false;
    // An IPv4-mapped IPv6 address is unwrapped first, so that it equals the same address in plain
    // IPv4 form.
    const auto plain = [](asio::ip::address a) {
        if (a.is_v6() && a.to_v6().is_v4_mapped())
            return asio::ip::address(asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()));
        return a;
    };
    const auto a = plain(address), b = plain(sender);
    // Every loopback address is this machine: a device on it may answer from one and serve
    // from another.
    return a == b || (a.is_loopback() && b.is_loopback());
}

}  // namespace zelvic::ssdp_raw
