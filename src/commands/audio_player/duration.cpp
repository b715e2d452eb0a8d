/*
 * Does the player's time arithmetic in integers, so that sums and conversions neither wrap round
 * nor gather float error. Spans are kept normalised, with nanos below one second, and the addition
 * and the rounding rely on that and restore it by carrying. Values too large for the result
 * saturate, except in the conversion from float seconds, which throws.
 */
#include "commands/audio_player/duration.hpp"

#include <cmath>
#include <limits>

namespace zelvic::player {

Duration Duration::from_nanos(std::uint64_t nanos) {
    return Duration{nanos / 1'000'000'000u, static_cast<std::uint32_t>(nanos % 1'000'000'000u)};
}

Duration Duration::from_chrono(std::chrono::nanoseconds span) {
    if (span.count() <= 0) return {};
    return from_nanos(static_cast<std::uint64_t>(span.count()));
}

std::chrono::nanoseconds Duration::to_chrono() const {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    // Tested before multiplying, which would overflow from 9223372037 s on.
    if (secs > static_cast<std::uint64_t>(max / 1'000'000'000))
        return std::chrono::nanoseconds(max);
    const auto whole = static_cast<std::int64_t>(secs) * 1'000'000'000;
    // At 9223372036 s there is room for just 854775807 ns more; subtracting keeps the test itself
    // from overflowing.
    if (whole > max - nanos) return std::chrono::nanoseconds(max);
    return std::chrono::nanoseconds(whole + nanos);
}

Duration operator+(Duration a, Duration b) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    // Two values below one second fit in 32 bits and need one carry at most: 1.6 s + 2.7 s gives
    // 1300000000, hence 4 s and 300000000 ns.
    std::uint32_t nanos = a.nanos + b.nanos;
    std::uint64_t carry = 0;
    if (nanos >= 1'000'000'000u) {
        nanos -= 1'000'000'000u;
        carry = 1;
    }
    if (a.secs > max - b.secs || a.secs + b.secs > max - carry) return Duration{max, 999'999'999u};
    return Duration{a.secs + b.secs + carry, nanos};
}

Duration duration_from_secs_f64(double seconds) {
    constexpr const char* prefix = "cannot convert float seconds to Duration: ";
    // NaN compares false with everything, so the range tests below would let it through.
    if (std::isnan(seconds))
        throw DurationError(std::string(prefix) + "value is either too big or NaN");
    if (seconds < 0) throw DurationError(std::string(prefix) + "value is negative");
    if (seconds >= 18446744073709551616.0)  // 2^64
        throw DurationError(std::string(prefix) + "value is either too big or NaN");
    if (seconds == 0) return {};

    // Exact arithmetic on the binary value: seconds = mantissa * 2^exponent.
    int exponent = 0;
    const double fraction = std::frexp(seconds, &exponent);  // fraction in [0.5, 1)
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    exponent -= 53;
    // From 2^52 s on a double has no fraction. The limit of 2^64 keeps this shift at 11 or less,
    // so the 53-bit mantissa fits.
    if (exponent >= 0) return Duration{mantissa << exponent, 0};

    const int shift = -exponent;
    std::uint64_t secs = shift >= 64 ? 0 : mantissa >> shift;
    if (shift > 90) return Duration{secs, 0};  // below half a nanosecond
    using u128 = unsigned __int128;
    const u128 one = u128(1) << shift;
    const u128 frac = u128(mantissa) & (one - 1);
    // Below 2^53 times 2^30, so the product fits in 128 bits.
    const u128 scaled = frac * 1'000'000'000u;
    u128 nanos = scaled >> shift;
    const u128 rest = scaled & (one - 1);
    const u128 half = one >> 1;
    if (rest > half || (rest == half && (nanos & 1))) ++nanos;
    // Rounding can fill the second: 0.9999999999 s becomes 1 s and 0 ns.
    if (nanos == 1'000'000'000u) {
        nanos = 0;
        ++secs;
    }
    return Duration{secs, static_cast<std::uint32_t>(nanos)};
}

}  // namespace zelvic::player
