#pragma once

#include "commands/ssdp_raw/ssdp_reply.hpp"
#include "platform/command_table.hpp"

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <chrono>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zelvic::ssdp_raw {

// The one search this program sends: root devices, MX 2, to the SSDP group.
inline constexpr std::string_view msearch_request =
    "M-SEARCH * HTTP/1.1\r\n"
    "Host: 239.255.255.250:1900\r\n"
    "Man: \"ssdp:discover\"\r\n"
    "ST: upnp:rootdevice\r\n"
    "MX: 2\r\n"
    "\r\n";

using Emit = std::function<void(const std::string& event, const platform::json& payload)>;
// Called once when the search ends: nothing after a full window, or the failure text.
using Done = std::function<void(std::optional<std::string> failure)>;

// Sends the search from the host's local IPv4 address (0.0.0.0 when there is none), then reads
// replies for `window` without holding a thread, emitting "ssdp-response" for each usable one
// and "ssdp-error" when the send fails. The set-up runs on the calling thread.
void run_ssdp_search(boost::asio::io_context& io, Emit emit, Done done,
                     std::chrono::milliseconds window = std::chrono::seconds(5));

// "start_ssdp_raw_scan" (a task; events go to every window of the host).
void register_commands(platform::CommandTable& table);

}  // namespace zelvic::ssdp_raw
