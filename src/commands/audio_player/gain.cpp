#include "commands/audio_player/gain.hpp"

#include <cmath>

namespace zelvic::player {

float perceptual_gain(float normalized) {
    float v = normalized;
    if (v < 0.0f) v = 0.0f;
    // Full loudness is exactly 1: at the default settings samples pass unchanged (the curve's
    // own value there is one step above 1 in 32-bit arithmetic).
    if (v >= 1.0f) return 1.0f;
    float g = std::exp(6.9077554f * v) / 1000.0f;
    if (v < 0.1f) g = (10.0f * v) * g;
    return g;
}

float decibel_gain(float db) {
    return std::exp2((db * 0.05f) * 3.321928f);
}

}  // namespace zelvic::player
