#pragma once

// Thin RAII owners for the FFmpeg handles the player uses, and FFmpeg's error texts.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zelvic::support::ffmpeg {

// FFmpeg's description of an AVERROR code.
std::string error_text(int code);

struct FormatCloser {
    void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
using FormatContext = std::unique_ptr<AVFormatContext, FormatCloser>;

struct CodecCloser {
    void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecCloser>;

struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;
Packet make_packet();

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;
Frame make_frame();

struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
using Resampler = std::unique_ptr<SwrContext, SwrFree>;

// Owns a channel layout (some layouts hold allocated maps).
class ChannelLayout {
  public:
    ChannelLayout() = default;
    explicit ChannelLayout(int channels) { av_channel_layout_default(&layout_, channels); }
    explicit ChannelLayout(const AVChannelLayout& from) { av_channel_layout_copy(&layout_, &from); }
    ChannelLayout(const ChannelLayout& other) { av_channel_layout_copy(&layout_, &other.layout_); }
    ChannelLayout& operator=(const ChannelLayout& other) {
        if (this != &other) {
            av_channel_layout_uninit(&layout_);
            av_channel_layout_copy(&layout_, &other.layout_);
        }
        return *this;
    }
    ~ChannelLayout() { av_channel_layout_uninit(&layout_); }
    const AVChannelLayout* get() const { return &layout_; }
    // Some FFmpeg calls take the layout by a non-const pointer without changing it.
    AVChannelLayout* get() { return &layout_; }
    int channels() const { return layout_.nb_channels; }

  private:
    AVChannelLayout layout_{};
};

// A custom byte reader for a demuxer: FFmpeg's I/O context over read and seek callbacks.
// The callbacks follow FFmpeg's conventions (bytes read or AVERROR_EOF; new position or size
// for AVSEEK_SIZE).
class CustomIo {
  public:
    using Read = std::function<int(std::uint8_t* buf, int size)>;
    using Seek = std::function<std::int64_t(std::int64_t offset, int whence)>;

    CustomIo(Read read, Seek seek, int buffer_size = 64 * 1024);
    ~CustomIo();
    CustomIo(const CustomIo&) = delete;
    CustomIo& operator=(const CustomIo&) = delete;

    AVIOContext* get() const { return ctx_; }

  private:
    static int read_cb(void* opaque, std::uint8_t* buf, int size);
    static std::int64_t seek_cb(void* opaque, std::int64_t offset, int whence);

    Read read_;
    Seek seek_;
    AVIOContext* ctx_ = nullptr;
};

}  // namespace zelvic::support::ffmpeg
