// sources: src/commands/transfer/msearch_protocol.cpp
// Any datagram is judged without reading past it; the limiter takes any stream of senders
// (floods of new ones included) without failing, and a sender held back stays held back.
#include "commands/transfer/msearch_protocol.hpp"

#include <algorithm>
#include <cstdlib>

using namespace zelvic;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool answered = transfer::is_export_search(text);
    if (answered && text.substr(0, 8) != "M-SEARCH") std::abort();
    // The bytes as a stream of (sender, time step) pairs.
    transfer::AnswerLimiter limiter(3);
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    auto now = t0;
    // Sender 1 uses up its budget first; what follows stays within the same second.
    for (int i = 0; i < 3; ++i) limiter.allow(1, now);
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const std::uint32_t sender =
            data[i] % 16 == 0 ? 1 : 2 + data[i] * 37u + static_cast<std::uint32_t>(i);
        now = std::min(now + std::chrono::microseconds(data[i + 1]),
                       t0 + std::chrono::milliseconds(999));
        if (limiter.allow(sender, now) && sender == 1) std::abort();
    }
    return 0;
}
