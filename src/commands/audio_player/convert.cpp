/*
 * Passes interleaved float frames through libswresample, or copies them when both formats are
 * equal. In the equal case the constructor makes no resampler, and an empty swr_ is what convert,
 * flush and reset test for. Converting and flushing share drain, where a null input means the
 * source has ended.
 */
#include "commands/audio_player/convert.hpp"

#include <stdexcept>

namespace zelvic::player {

namespace ff = support::ffmpeg;

FormatConverter::FormatConverter(AudioFormat from, AudioFormat to) : from_(from), to_(to) {
    if (from_ == to_) return;
    ff::ChannelLayout in_layout(static_cast<int>(from.channels));
    ff::ChannelLayout out_layout(static_cast<int>(to.channels));
    SwrContext* raw = nullptr;
    int rc = swr_alloc_set_opts2(&raw, out_layout.get(), AV_SAMPLE_FMT_FLT,
                                 static_cast<int>(to.rate), in_layout.get(), AV_SAMPLE_FMT_FLT,
                                 static_cast<int>(from.rate), 0, nullptr);
    // Owned before the result is checked, so the throw below cannot leak it.
    swr_.reset(raw);
    if (rc < 0)
        throw std::runtime_error("cannot convert the track's format: " + ff::error_text(rc));
    if (from.channels == 1 && to.channels == 2) {
        // A mono track plays at full level on both sides (the default mix lowers it by 3 dB).
        const double matrix[2] = {1.0, 1.0};
        // Has to precede swr_init, which sets up the mixing. The stride is 1 because each output
        // row has a single input.
        swr_set_matrix(swr_.get(), matrix, 1);
    }
    rc = swr_init(swr_.get());
    if (rc < 0)
        throw std::runtime_error("cannot convert the track's format: " + ff::error_text(rc));
}

void FormatConverter::convert(const float* in, std::size_t frames, std::vector<float>& out) {
    if (!swr_) {
        out.insert(out.end(), in, in + frames * to_.channels);
        return;
    }
    // An empty block with a null pointer would look like a flush to drain.
    if (frames) drain(in, frames, out);
}

void FormatConverter::flush(std::vector<float>& out) {
    if (swr_) drain(nullptr, 0, out);
}

void FormatConverter::drain(const float* in, std::size_t frames, std::vector<float>& out) {
    for (;;) {
        // Grows the output by an upper estimate, then cuts it back to what was made: with room for
        // 1088 stereo frames and 1024 made, 2048 floats remain added.
        const int room = swr_get_out_samples(swr_.get(), static_cast<int>(frames)) + 64;
        const std::size_t old = out.size();
        out.resize(old + static_cast<std::size_t>(room) * to_.channels);
        auto* dst = reinterpret_cast<std::uint8_t*>(out.data() + old);
        const auto* src = reinterpret_cast<const std::uint8_t*>(in);
        const int made =
            swr_convert(swr_.get(), &dst, room, in ? &src : nullptr, static_cast<int>(frames));
        out.resize(old + static_cast<std::size_t>(made > 0 ? made : 0) * to_.channels);
        // Input is taken whole in one call; only a flush has to be repeated until empty.
        if (in || made <= 0) return;
    }
}

void FormatConverter::reset() {
    // Initialising again clears the buffered samples and keeps the configured formats.
    if (swr_) swr_init(swr_.get());
}

}  // namespace zelvic::player
