// sources: src/commands/transfer/http_request.cpp
// A request head as the export server parses it (Beast, its limits), then its target and Host
// checks: nothing a peer sends can make them read out of bounds or accept a name.
#include "commands/transfer/http_request.hpp"

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <arpa/inet.h>

#include <cstdlib>

using namespace zelvic;
namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(8 * 1024);
    parser.body_limit(16 * 1024);
    parser.eager(true);
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(data, size), ec);
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    // The checks on their own, on the raw bytes too.
    for (std::string_view target : {raw, std::string_view()}) {
        if (parser.is_header_done()) {
            const auto t = parser.get().target();
            target = std::string_view(t.data(), t.size());
        }
        const auto parts = transfer::split_request_target(target);
        if (parts.path.size() > target.size() && parts.path != "/") std::abort();
        if (parts.authority && transfer::host_is_ip_literal(*parts.authority)) {
            std::string host(*parts.authority);
            if (host.empty() || host.find_first_of(" \t\r\n/") != std::string::npos) std::abort();
        }
    }
    if (transfer::host_is_ip_literal(raw)) {
        // An address: nothing but digits, dots, colons, brackets and hex.
        for (char c : raw)
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '.' && c != ':' && c != '[' &&
                c != ']')
                std::abort();
    }
    return 0;
}
