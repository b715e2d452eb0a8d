#pragma once

#include "commands/audio_player/format.hpp"
#include "support/ffmpeg/ffmpeg.hpp"

#include <vector>

namespace zelvic::player {

// Fits a source's frames to the device's rate and channel count. Frames already in the device
// format pass through untouched.
class FormatConverter {
  public:
    FormatConverter(AudioFormat from, AudioFormat to);

    // Appends the converted form of `frames` interleaved frames of `in` to `out`.
    void convert(const float* in, std::size_t frames, std::vector<float>& out);
    // Appends what the resampler still holds: called once at the end of a source.
    void flush(std::vector<float>& out);
    // Forgets buffered input (after a seek).
    void reset();

  private:
    void drain(const float* in, std::size_t frames, std::vector<float>& out);

    AudioFormat from_;
    AudioFormat to_;
    support::ffmpeg::Resampler swr_;
};

}  // namespace zelvic::player
