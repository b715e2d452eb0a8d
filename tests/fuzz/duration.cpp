// sources: src/commands/audio_player/duration.cpp
// Seconds from the page become a duration rounded to the nearest nanosecond, or a failure
// text; never undefined behaviour, and sums saturate.
#include "commands/audio_player/duration.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace zelvic::player;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    double seconds;
    std::memcpy(&seconds, data, 8);
    try {
        const Duration d = duration_from_secs_f64(seconds);
        if (d.nanos >= 1'000'000'000u) std::abort();
        // Within half a nanosecond (and the double's own precision) of the value.
        const long double back = static_cast<long double>(d.secs) + d.nanos / 1e9L;
        const long double error = std::fabs(back - static_cast<long double>(seconds));
        if (error > 5.1e-10L + std::fabs(static_cast<long double>(seconds)) * 1e-15L) std::abort();
        const Duration sum = d + d;
        if (sum < d) std::abort();
        (void)d.to_chrono();
    } catch (const DurationError&) {
        if (!(std::isnan(seconds) || seconds < 0 || seconds >= 18446744073709551616.0))
            std::abort();
    }
    if (size >= 16) {
        std::uint64_t nanos;
        std::memcpy(&nanos, data + 8, 8);
        const Duration n = Duration::from_nanos(nanos);
        if (n.secs != nanos / 1'000'000'000u) std::abort();
    }
    return 0;
}
