#pragma once

// The checks the export server makes of a request's head, apart from its sockets.

#include <optional>
#include <string_view>

namespace zelvic::transfer {

// Whether a Host header names an IP address (IPv4 dotted decimal or a bracketed IPv6 literal),
// with or without a port. A name is refused: it is how a web page reaches a LAN server by DNS
// rebinding.
bool host_is_ip_literal(std::string_view host);

// A request target in origin form ("/download/db?x") or absolute form
// ("http://192.168.1.2:41235/download/db"): its path and query, and the authority of the
// absolute form.
struct RequestTarget {
    std::string_view path;
    std::optional<std::string_view> authority;
};
RequestTarget split_request_target(std::string_view target);

}  // namespace zelvic::transfer
