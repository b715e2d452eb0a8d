#pragma once

// What the responder reads from a datagram and answers, apart from its socket.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zelvic::transfer {

inline constexpr std::string_view export_service_urn = "urn:zelvic-org:service:export:1";
inline constexpr std::uint16_t ssdp_port = 1900;

// Whether a datagram is an SSDP search this responder answers: it begins with "M-SEARCH" and
// names the export service type or "ssdp:all" anywhere (byte for byte, case-sensitive).
bool is_export_search(std::string_view datagram);

// The unicast reply to such a search.
std::string msearch_reply(std::string_view address, std::uint16_t port, std::string_view uuid,
                          std::string_view code);

// Fixed-window limiter: at most `limit` answers per second to one sender address.
class AnswerLimiter {
  public:
    explicit AnswerLimiter(unsigned limit = 10) : limit_(limit) {}
    bool allow(std::uint32_t sender, std::chrono::steady_clock::time_point now);

  private:
    struct Window {
        std::chrono::steady_clock::time_point start;
        unsigned count = 0;
    };
    unsigned limit_;
    std::unordered_map<std::uint32_t, Window> windows_;
};

}  // namespace zelvic::transfer
