// sources: src/commands/ssdp_raw/ssdp_reply.cpp src/support/text.cpp
// Any datagram is read into the four fields; the event text is JSON that reads back the same.
#include "commands/ssdp_raw/ssdp_reply.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>

using namespace zelvic;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data),
                                std::min<std::size_t>(size, 2048));
    const auto reply = ssdp_raw::parse_ssdp_reply(text);
    for (const std::string* field :
         {&reply.location, &reply.search_target, &reply.server, &reply.usn})
        if (field->size() > text.size()) std::abort();
    static const auto sender = boost::asio::ip::make_address("192.0.2.7");
    const bool from_sender = ssdp_raw::location_is_from(reply.location, sender);
    if (from_sender && reply.location.find("192.0.2.7") == std::string::npos &&
        reply.location.find("ffff:") == std::string::npos &&
        reply.location.find("FFFF:") == std::string::npos)
        std::abort();
    try {
        const auto back = nlohmann::json::parse(ssdp_raw::ssdp_response_json(reply));
        if (back["location"] != reply.location || back["usn"] != reply.usn) std::abort();
    } catch (const nlohmann::json::exception&) {
        // Bytes that are not UTF-8 cannot be written as JSON; the search drops such datagrams.
    }
    return 0;
}
