#pragma once

namespace zelvic::player {

// Loudness 0..1 to an amplitude factor: straight in decibels from -54 dB at 0.1 to 0 dB at 1,
// falling linearly to silence below 0.1.
float perceptual_gain(float normalized);

// Decibels to an amplitude factor.
float decibel_gain(float db);

}  // namespace zelvic::player
