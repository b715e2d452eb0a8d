/*
 * Turns FFmpeg error codes into text, allocates packets and frames that throw instead of coming
 * back null, and bridges FFmpeg's C I/O callbacks to the C++ functions a CustomIo holds.
 */
#include "support/ffmpeg/ffmpeg.hpp"

#include <new>

namespace zelvic::support::ffmpeg {

std::string error_text(int code) {
    // When FFmpeg has no description for the code, the number itself is put in the text.
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, buf, sizeof buf) < 0) return "error " + std::to_string(code);
    return buf;
}

Packet make_packet() {
    Packet p(av_packet_alloc());
    if (!p) throw std::bad_alloc();
    return p;
}

Frame make_frame() {
    Frame f(av_frame_alloc());
    if (!f) throw std::bad_alloc();
    return f;
}

CustomIo::CustomIo(Read read, Seek seek, int buffer_size)
    : read_(std::move(read)), seek_(std::move(seek)) {
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(buffer_size));
    if (!buffer) throw std::bad_alloc();
    // FFmpeg keeps `this` as the opaque pointer, so the object must stay at one address while the
    // context lives.
    ctx_ = avio_alloc_context(buffer, buffer_size, 0, this, &CustomIo::read_cb, nullptr,
                              seek_ ? &CustomIo::seek_cb : nullptr);
    if (!ctx_) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    ctx_->seekable = seek_ ? AVIO_SEEKABLE_NORMAL : 0;
}

CustomIo::~CustomIo() {
    if (ctx_) {
        // Freeing the context leaves its buffer alone, and FFmpeg may have replaced the one
        // allocated here, so the current pointer is freed first.
        av_freep(&ctx_->buffer);
        avio_context_free(&ctx_);
    }
}

int CustomIo::read_cb(void* opaque, std::uint8_t* buf, int size) {
    auto* self = static_cast<CustomIo*>(opaque);
    return self->read_(buf, size);
}

std::int64_t CustomIo::seek_cb(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<CustomIo*>(opaque);
    return self->seek_(offset, whence);
}

}  // namespace zelvic::support::ffmpeg
