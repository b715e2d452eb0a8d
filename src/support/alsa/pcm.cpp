#include "support/alsa/pcm.hpp"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <mutex>

namespace zelvic::support::alsa {
namespace {

// ALSA prints its own diagnostics to stderr; our callers report failures themselves.
void quiet(const char*, int, const char*, int, const char*, ...) {}

void silence_library() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&quiet); });
}

}  // namespace

std::string error_text(int code) {
    return snd_strerror(code);
}

void Pcm::Close::operator()(snd_pcm_t* pcm) const {
    snd_pcm_drop(pcm);
    snd_pcm_close(pcm);
}

Pcm Pcm::open(const std::string& name, unsigned rate, unsigned channels, unsigned latency_us) {
    silence_library();
    snd_pcm_t* raw = nullptr;
    // Without blocking: a device another program holds answers "busy" at once instead of
    // holding the open until it is let go. Writes block as usual afterwards.
    int rc = snd_pcm_open(&raw, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (rc < 0) throw AlsaError("cannot open audio device \"" + name + "\": " + error_text(rc));
    Pcm pcm;
    pcm.pcm_.reset(raw);
    rc = snd_pcm_nonblock(raw, 0);
    if (rc < 0) throw AlsaError("cannot open audio device \"" + name + "\": " + error_text(rc));
    rc = snd_pcm_set_params(raw, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_INTERLEAVED, channels,
                            rate, 1, latency_us);
    if (rc < 0)
        throw AlsaError("cannot configure audio device \"" + name + "\": " + error_text(rc));
    snd_pcm_uframes_t buffer = 0, period = 0;
    rc = snd_pcm_get_params(raw, &buffer, &period);
    if (rc < 0) throw AlsaError("cannot read audio device settings: " + error_text(rc));
    pcm.buffer_frames_ = buffer;
    pcm.period_frames_ = period ? period : buffer / 4;
    return pcm;
}

long Pcm::write(const float* frames, unsigned long count) {
    return snd_pcm_writei(pcm_.get(), frames, count);
}

int Pcm::recover(int code) {
    return snd_pcm_recover(pcm_.get(), code, 1);
}

long Pcm::avail() {
    return snd_pcm_avail_update(pcm_.get());
}

}  // namespace zelvic::support::alsa
