#pragma once

// Thin RAII owner of an ALSA playback handle for interleaved 32-bit float frames.

#include <memory>
#include <stdexcept>
#include <string>

typedef struct _snd_pcm snd_pcm_t;

namespace zelvic::support::alsa {

struct AlsaError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ALSA's description of a (negative) error code.
std::string error_text(int code);

class Pcm {
  public:
    // Opens a playback device (ALSA's plug layer converts to what the hardware takes).
    // Throws AlsaError with the step that failed and ALSA's reason.
    static Pcm open(const std::string& name, unsigned rate, unsigned channels, unsigned latency_us);

    Pcm(Pcm&&) noexcept = default;
    Pcm& operator=(Pcm&&) noexcept = default;

    // Frames written, or a negative error code.
    long write(const float* frames, unsigned long count);
    // After -EPIPE (underrun), -ESTRPIPE (suspend) or -EINTR: 0 when the device is usable again.
    int recover(int code);
    // Frames the device could take right now, or a negative error code.
    long avail();
    unsigned long buffer_frames() const { return buffer_frames_; }
    unsigned long period_frames() const { return period_frames_; }

  private:
    struct Close {
        void operator()(snd_pcm_t* pcm) const;
    };
    Pcm() = default;
    std::unique_ptr<snd_pcm_t, Close> pcm_;
    unsigned long buffer_frames_ = 0;
    unsigned long period_frames_ = 0;
};

}  // namespace zelvic::support::alsa
