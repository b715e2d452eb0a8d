#include "commands/audio_player/track_source.hpp"

#include "commands/audio_player/convert.hpp"
#include "commands/audio_player/gain.hpp"
#include "support/ffmpeg/ffmpeg.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace zelvic::player {

namespace ff = support::ffmpeg;

namespace {

// Demuxers a track may use. Nothing else is probed into, so no playlist or other format
// that opens further resources can be reached from a track's bytes.
constexpr const char* container_whitelist =
    "wav,aiff,ogg,matroska,webm,mov,mp4,m4a,caf,aac,mp3,flac";

bool allowed_codec(AVCodecID id) {
    if (id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT) return true;  // PCM
    if (id >= AV_CODEC_ID_ADPCM_IMA_QT && id < AV_CODEC_ID_AMR_NB) return true;     // ADPCM
    switch (id) {
        case AV_CODEC_ID_ALAC:
        case AV_CODEC_ID_AAC:
        case AV_CODEC_ID_MP1:
        case AV_CODEC_ID_MP2:
        case AV_CODEC_ID_MP3:
        case AV_CODEC_ID_FLAC:
        case AV_CODEC_ID_VORBIS:
            return true;
        default:
            return false;
    }
}

[[noreturn]] void decode_error(const std::string& what) {
    throw PlayerError("Decode error: " + what);
}

// The bytes a demuxer reads: a fetched body in memory or an open file.
class Reader {
  public:
    virtual ~Reader() = default;
    virtual int read(std::uint8_t* buf, int size) = 0;
    virtual std::int64_t seek(std::int64_t offset, int whence) = 0;
};

std::int64_t resolve_seek(std::int64_t offset, int whence, std::int64_t pos, std::int64_t size) {
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return size;
    std::int64_t target = 0;
    if (whence == SEEK_SET)
        target = offset;
    else if (whence == SEEK_CUR)
        target = pos + offset;
    else if (whence == SEEK_END)
        target = size + offset;
    else
        return AVERROR(EINVAL);
    if (target < 0) return AVERROR(EINVAL);
    return target;
}

class MemoryReader : public Reader {
  public:
    explicit MemoryReader(Bytes bytes) : bytes_(std::move(bytes)) {}
    int read(std::uint8_t* buf, int size) override {
        const auto total = static_cast<std::int64_t>(bytes_->size());
        if (pos_ >= total) return AVERROR_EOF;
        const int n = static_cast<int>(std::min<std::int64_t>(size, total - pos_));
        std::memcpy(buf, bytes_->data() + pos_, static_cast<std::size_t>(n));
        pos_ += n;
        return n;
    }
    std::int64_t seek(std::int64_t offset, int whence) override {
        const auto target =
            resolve_seek(offset, whence, pos_, static_cast<std::int64_t>(bytes_->size()));
        if ((whence & ~AVSEEK_FORCE) != AVSEEK_SIZE && target >= 0) pos_ = target;
        return target;
    }

  private:
    Bytes bytes_;
    std::int64_t pos_ = 0;
};

class FileReader : public Reader {
  public:
    FileReader(int fd, std::int64_t size) : fd_(fd), size_(size) {}
    ~FileReader() override { ::close(fd_); }
    int read(std::uint8_t* buf, int size) override {
        for (;;) {
            const ssize_t n = ::read(fd_, buf, static_cast<std::size_t>(size));
            if (n > 0) return static_cast<int>(n);
            if (n == 0) return AVERROR_EOF;
            if (errno != EINTR) return AVERROR(errno);
        }
    }
    std::int64_t seek(std::int64_t offset, int whence) override {
        const auto target = resolve_seek(offset, whence, 0, size_);
        if ((whence & ~AVSEEK_FORCE) == AVSEEK_SIZE) return size_;
        if ((whence & ~AVSEEK_FORCE) == SEEK_CUR) {
            const off_t r = ::lseek(fd_, offset, SEEK_CUR);
            return r < 0 ? AVERROR(errno) : r;
        }
        if (target < 0) return target;
        const off_t r = ::lseek(fd_, target, SEEK_SET);
        return r < 0 ? AVERROR(errno) : r;
    }

  private:
    int fd_;
    std::int64_t size_;
};

std::unique_ptr<Reader> open_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        throw PlayerError("File error: " + std::string(std::strerror(err)) + " (os error " +
                          std::to_string(err) + ")");
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        decode_error(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
    }
    return std::make_unique<FileReader>(fd, static_cast<std::int64_t>(st.st_size));
}

// Nested opens (playlists, references to other files) are refused.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

// Decoded frames of a sample format, interleaved as 32-bit floats.
void append_as_float(const AVFrame* frame, int channels, std::vector<float>& out) {
    const int n = frame->nb_samples;
    const auto fmt = static_cast<AVSampleFormat>(frame->format);
    const bool planar = av_sample_fmt_is_planar(fmt);
    const std::size_t base = out.size();
    out.resize(base + static_cast<std::size_t>(n) * static_cast<std::size_t>(channels));
    float* dst = out.data() + base;
    auto sample = [&](int i, int c) -> const std::uint8_t* {
        const int bytes = av_get_bytes_per_sample(fmt);
        if (planar) return frame->extended_data[c] + static_cast<std::ptrdiff_t>(i) * bytes;
        return frame->extended_data[0] + (static_cast<std::ptrdiff_t>(i) * channels + c) * bytes;
    };
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < channels; ++c) {
            const std::uint8_t* p = sample(i, c);
            float v = 0.0f;
            switch (av_get_packed_sample_fmt(fmt)) {
                case AV_SAMPLE_FMT_U8:
                    v = static_cast<float>(static_cast<int>(*p) - 128) * (1.0f / 128.0f);
                    break;
                case AV_SAMPLE_FMT_S16: {
                    std::int16_t s;
                    std::memcpy(&s, p, sizeof s);
                    v = static_cast<float>(s) * (1.0f / 32768.0f);
                    break;
                }
                case AV_SAMPLE_FMT_S32: {
                    std::int32_t s;
                    std::memcpy(&s, p, sizeof s);
                    v = static_cast<float>(s) * (1.0f / 2147483648.0f);
                    break;
                }
                case AV_SAMPLE_FMT_S64: {
                    std::int64_t s;
                    std::memcpy(&s, p, sizeof s);
                    v = static_cast<float>(static_cast<double>(s) * (1.0 / 9223372036854775808.0));
                    break;
                }
                case AV_SAMPLE_FMT_FLT:
                    std::memcpy(&v, p, sizeof v);
                    break;
                case AV_SAMPLE_FMT_DBL: {
                    double d;
                    std::memcpy(&d, p, sizeof d);
                    v = static_cast<float>(d);
                    break;
                }
                default:
                    break;
            }
            dst[static_cast<std::size_t>(i) * static_cast<std::size_t>(channels) +
                static_cast<std::size_t>(c)] = v;
        }
    }
}

class DecodedSource : public SampleSource {
  public:
    DecodedSource(std::unique_ptr<Reader> reader, float gain, float db_gain)
        : reader_(std::move(reader)), gain_(gain), db_gain_(db_gain) {
        io_ = std::make_unique<ff::CustomIo>(
            [this](std::uint8_t* buf, int size) { return reader_->read(buf, size); },
            [this](std::int64_t off, int whence) { return reader_->seek(off, whence); });
        open_demuxer();
        open_decoder();
        packet_ = ff::make_packet();
        frame_ = ff::make_frame();
    }

    AudioFormat format() const override { return format_; }

    std::optional<Duration> duration() const {
        const AVStream* st = fmt_->streams[stream_];
        double seconds = -1;
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
            seconds = static_cast<double>(st->duration) * av_q2d(st->time_base);
        else if (fmt_->duration != AV_NOPTS_VALUE && fmt_->duration > 0)
            seconds = static_cast<double>(fmt_->duration) / AV_TIME_BASE;
        if (seconds <= 0) return std::nullopt;
        return Duration::from_nanos(static_cast<std::uint64_t>(seconds * 1e9 + 0.5));
    }

    // Whether the demuxer can seek: back to the very start. It leaves the demuxer in another
    // state than a fresh open (priming and padding of some codecs are not redone), so it is
    // made on a separate instance.
    bool seek_to_start() {
        if (av_seek_frame(fmt_.get(), stream_, start_pts(), AVSEEK_FLAG_BACKWARD) < 0) return false;
        avcodec_flush_buffers(codec_.get());
        return true;
    }

    std::size_t read(std::vector<float>& out, std::size_t max_frames) override {
        std::size_t produced = 0;
        const std::size_t ch = format_.channels;
        while (produced < max_frames) {
            const std::size_t have = (pending_.size() - pending_head_) / ch;
            if (have == 0) {
                pending_.clear();
                pending_head_ = 0;
                if (at_end_ || !decode_next()) break;
                continue;
            }
            const std::size_t take = std::min(have, max_frames - produced);
            const float* from = pending_.data() + pending_head_;
            const std::size_t base = out.size();
            out.insert(out.end(), from, from + take * ch);
            if (gain_ != 1.0f || db_gain_ != 1.0f) {
                for (std::size_t i = base; i < out.size(); ++i)
                    out[i] = (out[i] * gain_) * db_gain_;
            }
            pending_head_ += take * ch;
            produced += take;
        }
        return produced;
    }

    void seek(std::chrono::nanoseconds position) override {
        pending_.clear();
        pending_head_ = 0;
        if (auto total = duration(); total && position >= total->to_chrono()) {
            at_end_ = true;
            return;
        }
        const AVStream* st = fmt_->streams[stream_];
        const std::int64_t ts =
            start_pts() +
            av_rescale_q(position.count(), AVRational{1, 1'000'000'000}, st->time_base);
        int rc = av_seek_frame(fmt_.get(), stream_, ts, AVSEEK_FLAG_BACKWARD);
        if (rc < 0) {
            // Some demuxers cannot seek from where they stand (FLAC after its last frame, for
            // one); from the start they can, and decoding on to the target finds the spot.
            rc = av_seek_frame(fmt_.get(), stream_, start_pts(), AVSEEK_FLAG_BACKWARD);
        }
        if (rc < 0) throw std::runtime_error(ff::error_text(rc));
        avcodec_flush_buffers(codec_.get());
        fixer_.reset();
        input_done_ = false;
        at_end_ = false;
        skip_to_ = av_rescale(position.count(), format_.rate, 1'000'000'000);
    }

  private:
    std::int64_t start_pts() const {
        const AVStream* st = fmt_->streams[stream_];
        return st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
    }

    void open_demuxer() {
        const AVInputFormat* found = nullptr;
        int rc = av_probe_input_buffer2(io_->get(), &found, "", nullptr, 0, 0);
        if (rc < 0 || !found) decode_error(ff::error_text(rc < 0 ? rc : AVERROR_INVALIDDATA));
        if (av_match_list(found->name, container_whitelist, ',') <= 0)
            decode_error(std::string("unsupported container format: ") +
                         (found->long_name ? found->long_name : found->name));
        AVFormatContext* raw = avformat_alloc_context();
        if (!raw) throw std::bad_alloc();
        raw->pb = io_->get();
        raw->flags |= AVFMT_FLAG_CUSTOM_IO;
        raw->io_open = &refuse_nested_open;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "format_whitelist", container_whitelist, 0);
        rc = avformat_open_input(&raw, "", found, &options);
        av_dict_free(&options);
        if (rc < 0) decode_error(ff::error_text(rc));  // raw is freed on failure
        fmt_.reset(raw);
        rc = avformat_find_stream_info(fmt_.get(), nullptr);
        if (rc < 0) decode_error(ff::error_text(rc));
    }

    void open_decoder() {
        const AVCodec* codec = nullptr;
        stream_ = av_find_best_stream(fmt_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (stream_ < 0) decode_error("no audio stream found (" + ff::error_text(stream_) + ")");
        const AVCodecParameters* par = fmt_->streams[stream_]->codecpar;
        if (!allowed_codec(par->codec_id))
            decode_error(std::string("unsupported codec: ") + avcodec_get_name(par->codec_id));
        if (!codec) decode_error(std::string("no decoder for ") + avcodec_get_name(par->codec_id));
        codec_.reset(avcodec_alloc_context3(codec));
        if (!codec_) throw std::bad_alloc();
        int rc = avcodec_parameters_to_context(codec_.get(), par);
        if (rc < 0) decode_error(ff::error_text(rc));
        codec_->pkt_timebase = fmt_->streams[stream_]->time_base;
        rc = avcodec_open2(codec_.get(), codec, nullptr);
        if (rc < 0) decode_error(ff::error_text(rc));
        if (codec_->sample_rate <= 0 || codec_->ch_layout.nb_channels <= 0)
            decode_error("the audio stream has no sample rate or channels");
        format_ = AudioFormat{static_cast<unsigned>(codec_->sample_rate),
                              static_cast<unsigned>(codec_->ch_layout.nb_channels)};
    }

    // Decodes the next frame into pending_; false at the end of the stream.
    bool decode_next() {
        int failures = 0;
        for (;;) {
            int rc = avcodec_receive_frame(codec_.get(), frame_.get());
            if (rc == 0) {
                take_frame();
                av_frame_unref(frame_.get());
                if (pending_.size() > pending_head_) return true;
                continue;
            }
            if (rc == AVERROR_EOF) return false;
            if (rc != AVERROR(EAGAIN)) {
                if (++failures > 100) return false;  // a stream that only yields errors
                continue;
            }
            if (input_done_) return false;
            rc = av_read_frame(fmt_.get(), packet_.get());
            if (rc < 0) {
                input_done_ = true;
                avcodec_send_packet(codec_.get(), nullptr);
                continue;
            }
            if (packet_->stream_index == stream_) {
                // A damaged packet is skipped, as a player should.
                if (avcodec_send_packet(codec_.get(), packet_.get()) < 0) ++failures;
            }
            av_packet_unref(packet_.get());
            if (failures > 100) return false;
        }
    }

    void take_frame() {
        const int channels = frame_->ch_layout.nb_channels;
        if (channels <= 0 || frame_->nb_samples <= 0) return;
        std::vector<float>& dst = pending_;
        const AudioFormat got{static_cast<unsigned>(frame_->sample_rate),
                              static_cast<unsigned>(channels)};
        std::size_t first = 0;  // frames of this decoded frame dropped by a seek
        if (skip_to_) {
            const std::int64_t pts = frame_->best_effort_timestamp;
            if (pts == AV_NOPTS_VALUE) {
                skip_to_.reset();
            } else {
                const AVStream* st = fmt_->streams[stream_];
                const std::int64_t at = av_rescale_q(pts - start_pts(), st->time_base,
                                                     AVRational{1, static_cast<int>(format_.rate)});
                const std::int64_t end = at + frame_->nb_samples;
                if (end <= *skip_to_) return;
                if (at < *skip_to_) first = static_cast<std::size_t>(*skip_to_ - at);
                skip_to_.reset();
            }
        }
        if (got == format_ && first == 0) {
            append_as_float(frame_.get(), channels, dst);
            return;
        }
        scratch_.clear();
        append_as_float(frame_.get(), channels, scratch_);
        const std::size_t skip = std::min(first * got.channels, scratch_.size());
        if (got == format_) {
            dst.insert(dst.end(), scratch_.begin() + static_cast<std::ptrdiff_t>(skip),
                       scratch_.end());
            return;
        }
        // The stream changed its rate or channels midway: fit it to what it started with.
        if (!fixer_ || fixer_from_ != got) {
            fixer_.emplace(got, format_);
            fixer_from_ = got;
        }
        fixer_->convert(scratch_.data() + skip, (scratch_.size() - skip) / got.channels, dst);
    }

    std::unique_ptr<Reader> reader_;
    std::unique_ptr<ff::CustomIo> io_;
    ff::FormatContext fmt_;
    ff::CodecContext codec_;
    ff::Packet packet_;
    ff::Frame frame_;
    int stream_ = -1;
    AudioFormat format_;
    float gain_;
    float db_gain_;
    std::vector<float> pending_;
    std::size_t pending_head_ = 0;
    std::vector<float> scratch_;
    bool input_done_ = false;
    bool at_end_ = false;
    std::optional<std::int64_t> skip_to_;
    std::optional<FormatConverter> fixer_;
    AudioFormat fixer_from_;
};

}  // namespace

bool is_remote(std::string_view location) {
    return location.size() >= 4 && location.substr(0, 4) == "http";
}

OpenedTrack open_track_source(Bytes bytes, const std::string& location, float db,
                              float normalized) {
    static std::once_flag quiet;
    // FFmpeg's own diagnostics would go to stderr; failures reach the caller as texts.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    auto reader = [&]() -> std::unique_ptr<Reader> {
        if (bytes) return std::make_unique<MemoryReader>(bytes);
        return open_file(location);
    };
    auto source =
        std::make_unique<DecodedSource>(reader(), perceptual_gain(normalized), decibel_gain(db));
    OpenedTrack track;
    track.duration = source->duration();
    try {
        DecodedSource probe(reader(), 1.0f, 1.0f);
        track.seekable = probe.seek_to_start();
    } catch (const std::exception&) {
        track.seekable = false;
    }
    track.source = std::move(source);
    return track;
}

}  // namespace zelvic::player
