/*
 * Pins down the arithmetic behind volume, amplification and positions: two gain curves, the
 * conversion of seconds from floating point to whole seconds plus nanoseconds, and sums of such
 * durations. The functions are called directly with tables of inputs, and no state passes between
 * the tests.
 */
#include "commands/audio_player/duration.hpp"
#include "commands/audio_player/gain.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zelvic::player;

TEST(Gain, PerceptualCurve) {
    struct Case {
        float normalized;
        float factor;
        float tolerance;
    };
    // A tolerance of zero marks the ends, where the result must be exact: -1 is treated as 0 and 7
    // as 1.
    for (const Case c :
         {Case{0.0f, 0.0f, 0.0f}, Case{-1.0f, 0.0f, 0.0f}, Case{0.01f, 0.000107f, 1e-6f},
          Case{0.05f, 0.000706f, 1e-6f}, Case{0.0999f, 0.001992f, 1e-6f},
          Case{0.1f, 0.001995f, 1e-6f}, Case{0.25f, 0.005623f, 1e-6f}, Case{0.5f, 0.031623f, 1e-6f},
          Case{0.75f, 0.177828f, 1e-6f}, Case{0.9f, 0.501187f, 1e-6f}, Case{1.0f, 1.0f, 0.0f},
          Case{7.0f, 1.0f, 0.0f}}) {
        SCOPED_TRACE(c.normalized);
        EXPECT_NEAR(perceptual_gain(c.normalized), c.factor, c.tolerance);
    }
    // Full loudness leaves samples exactly as they are.
    EXPECT_EQ(perceptual_gain(1.0f), 1.0f);
    // Continuous at 0.1, and just below it on the linear part.
    EXPECT_LT(perceptual_gain(0.0999f), perceptual_gain(0.1f));
    // NaN has to come through as NaN; the limits at both ends must not turn it into silence or
    // full volume.
    EXPECT_TRUE(std::isnan(perceptual_gain(std::numeric_limits<float>::quiet_NaN())));
}

// The factor is 10^(db/20), so 20 dB gives 10 and -40 dB gives 0.01.
TEST(Gain, Decibels) {
    struct Case {
        float db;
        float factor;
    };
    for (const Case c : {Case{0, 1.0f}, Case{6, 1.99526f}, Case{20, 10.0f}, Case{40, 100.0f},
                         Case{-6, 0.501187f}, Case{-40, 0.01f}}) {
        SCOPED_TRACE(c.db);
        // The tolerance grows with the factor, as a fixed one would be too loose at 0.01 or too
        // tight at 100.
        EXPECT_NEAR(decibel_gain(c.db), c.factor, c.factor * 1e-5f);
    }
    EXPECT_EQ(decibel_gain(0.0f), 1.0f);
}

TEST(Duration, FromSecondsAsFloat) {
    struct Case {
        double seconds;
        std::uint64_t secs;
        std::uint32_t nanos;
    };
    // Rounds to the nearest nanosecond: 2.0000000004 loses its fraction and 2.0000000006 gains
    // one. In 0.9999999999 the rounding reaches a full 1'000'000'000 ns, which must carry into the
    // seconds.
    for (const Case c :
         {Case{0.0, 0, 0}, Case{-0.0, 0, 0}, Case{30.0, 30, 0}, Case{1.5, 1, 500'000'000},
          Case{0.1, 0, 100'000'000}, Case{2.0000000004, 2, 0}, Case{2.0000000006, 2, 1},
          Case{1e-10, 0, 0}, Case{123456.000000001, 123456, 1},
          Case{1e18, 1'000'000'000'000'000'000ull, 0}, Case{0.9999999999, 1, 0}}) {
        SCOPED_TRACE(c.seconds);
        const Duration d = duration_from_secs_f64(c.seconds);
        EXPECT_EQ(d.secs, c.secs);
        EXPECT_EQ(d.nanos, c.nanos);
    }
    struct Bad {
        double seconds;
        const char* text;
    };
    // Negative zero is accepted above, but -1e-300 is refused even though it would round to zero.
    // 18446744073709551616 is 2^64, the first value too large for the seconds field.
    for (const Bad b :
         {Bad{-1.0, "cannot convert float seconds to Duration: value is negative"},
          Bad{-1e-300, "cannot convert float seconds to Duration: value is negative"},
          Bad{1e20, "cannot convert float seconds to Duration: value is either too big or NaN"},
          Bad{18446744073709551616.0,
              "cannot convert float seconds to Duration: value is either too big or NaN"},
          Bad{std::numeric_limits<double>::infinity(),
              "cannot convert float seconds to Duration: value is either too big or NaN"},
          Bad{std::numeric_limits<double>::quiet_NaN(),
              "cannot convert float seconds to Duration: value is either too big or NaN"}}) {
        SCOPED_TRACE(b.seconds);
        try {
            duration_from_secs_f64(b.seconds);
            ADD_FAILURE() << "no failure";
        } catch (const DurationError& e) {
            EXPECT_STREQ(e.what(), b.text);
        }
    }
}

// One nanosecond more than the maximum stays at the maximum, and 1.6 s + 0.7 s carries into 2.3 s.
// Negative chrono values become zero.
TEST(Duration, SumsSaturateAndConvert) {
    const Duration max{std::numeric_limits<std::uint64_t>::max(), 999'999'999};
    EXPECT_EQ(max + (Duration{0, 1}), max);
    EXPECT_EQ((Duration{1, 600'000'000} + Duration{0, 700'000'000}), (Duration{2, 300'000'000}));
    EXPECT_EQ(Duration::from_chrono(std::chrono::milliseconds(-5)), (Duration{}));
    // The seconds field reaches far beyond what chrono's nanosecond count can hold, so the
    // conversion stops at chrono's maximum instead of overflowing.
    EXPECT_EQ(max.to_chrono(), std::chrono::nanoseconds::max());
    EXPECT_DOUBLE_EQ((Duration{2, 250'000'000}).as_secs_f64(), 2.25);
}
