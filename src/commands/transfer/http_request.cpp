/*
 * Splits a request target into path and authority, and tests whether a host text is an IP literal
 * with an optional port. Neither function keeps state, and malformed input shows in the result:
 * the splitter hands the target back whole as the path, the test answers false. The views in a
 * split result point into the caller's text, so that text must outlive them.
 */
#include "commands/transfer/http_request.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <string>

namespace zelvic::transfer {

RequestTarget split_request_target(std::string_view target) {
    RequestTarget parts{target, std::nullopt};
    const auto scheme = target.find("://");
    if (target.empty() || target.front() == '/' || scheme == std::string_view::npos) return parts;
    for (char ch : target.substr(0, scheme))
        if (!std::isalpha(static_cast<unsigned char>(ch))) return parts;
    const std::string_view rest = target.substr(scheme + 3);
    const auto slash = rest.find_first_of("/?");
    parts.authority = rest.substr(0, slash);
    parts.path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    if (!parts.path.empty() && parts.path.front() == '?') parts.path = "/";
    return parts;
}

bool host_is_ip_literal(std::string_view host) {
    // The address is handed to inet_pton as a C string: a NUL would end it early.
    if (host.find('\0') != std::string_view::npos) return false;
    auto valid_port = [](std::string_view port) {
        // Five digits at most keep the value under 100000, so the sum cannot overflow before the
        // range test.
        if (port.empty() || port.size() > 5) return false;
        unsigned value = 0;
        for (char ch : port) {
            if (ch < '0' || ch > '9') return false;
            value = value * 10 + static_cast<unsigned>(ch - '0');
        }
        return value <= 65535;
    };
    std::string address;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        const auto rest = host.substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || !valid_port(rest.substr(1)))) return false;
        address = std::string(host.substr(1, close - 1));
        in6_addr parsed;
        return ::inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
    }
    const auto colon = host.find(':');
    // An IPv6 address without brackets fails here: "::1" splits at its first colon and leaves ":1"
    // as the port.
    if (colon != std::string_view::npos && !valid_port(host.substr(colon + 1))) return false;
    address = std::string(host.substr(0, colon));
    in_addr parsed;
    return ::inet_pton(AF_INET, address.c_str(), &parsed) == 1;
}

}  // namespace zelvic::transfer
