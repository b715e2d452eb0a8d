/*
 * Recognises the searches to answer, builds the reply text and rations answers per sender. The
 * first two work from their arguments alone; the limiter keeps a table with one window per sender,
 * which a call to it may prune, extend or reset. It takes no lock, so calls on one limiter must
 * not overlap.
 */
#include "commands/transfer/msearch_protocol.hpp"

#include <algorithm>

namespace zelvic::transfer {

using Clock = std::chrono::steady_clock;

bool is_export_search(std::string_view datagram) {
    return datagram.substr(0, 8) == "M-SEARCH" &&
           (datagram.find(export_service_urn) != std::string_view::npos ||
            datagram.find("ssdp:all") != std::string_view::npos);
}

std::string msearch_reply(std::string_view address, std::uint16_t port, std::string_view uuid,
                          std::string_view code) {
    std::string reply;
    reply += "HTTP/1.1 200 OK\r\n";
    reply += "CACHE-CONTROL: max-age=60\r\n";
    reply += "LOCATION: http://";
    reply += address;
    reply += ":" + std::to_string(port) + "/download/db\r\n";
    reply += "ST: ";
    reply += export_service_urn;
    reply += "\r\nUSN: uuid:";
    reply += uuid;
    reply += "::";
    reply += export_service_urn;
    reply += "\r\nX-ZELVIC-CODE: ";
    reply += code;
    // The empty line after EXT ends the header block; a reply without it would be an unfinished
    // message.
    reply += "\r\nEXT:\r\n\r\n";
    return reply;
}

bool AnswerLimiter::allow(std::uint32_t sender, Clock::time_point now) {
    constexpr auto window = std::chrono::seconds(1);
    // Only a new sender triggers pruning, so the table levels off at 4097 entries: one is erased,
    // then one added.
    if (windows_.size() > 4096 && !windows_.count(sender)) {
        std::erase_if(windows_, [&](const auto& w) { return now - w.second.start >= window; });
        // Still full: one window goes, the least used (the oldest of those), so a flood of
        // senders resets no one's count, least of all a sender already held back.
        if (windows_.size() > 4096) {
            auto victim = windows_.begin();
            for (auto it = windows_.begin(); it != windows_.end(); ++it) {
                const auto& a = it->second;
                const auto& b = victim->second;
                if (a.count < b.count || (a.count == b.count && a.start < b.start)) victim = it;
            }
            windows_.erase(victim);
        }
    }
    auto& w = windows_[sender];
    // A count of zero marks an entry that operator[] has just made, whose start is not yet a real
    // time.
    if (w.count == 0 || now - w.start >= window) {
        w.start = now;
        w.count = 0;
    }
    // A refusal changes neither count nor start, so a sender that keeps asking is answered again
    // one second after its window began.
    if (w.count >= limit_) return false;
    ++w.count;
    return true;
}

}  // namespace zelvic::transfer
