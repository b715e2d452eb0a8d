#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <stdexcept>

namespace zelvic::player {

// A span of time as whole seconds and nanoseconds (below one second), never negative.
struct Duration {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;

    static Duration from_nanos(std::uint64_t nanos);
    // Negative spans count as zero.
    static Duration from_chrono(std::chrono::nanoseconds span);

    double as_secs_f64() const {
        return static_cast<double>(secs) + static_cast<double>(nanos) / 1e9;
    }
    // Saturates at the largest std::chrono::nanoseconds.
    std::chrono::nanoseconds to_chrono() const;
    bool is_zero() const { return secs == 0 && nanos == 0; }

    friend auto operator<=>(const Duration&, const Duration&) = default;
};

// Saturating sum.
Duration operator+(Duration a, Duration b);

struct DurationError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Seconds as a float to a Duration, rounded to the nearest nanosecond (ties to even).
// Throws DurationError with "cannot convert float seconds to Duration: ..." texts.
Duration duration_from_secs_f64(double seconds);

}  // namespace zelvic::player
