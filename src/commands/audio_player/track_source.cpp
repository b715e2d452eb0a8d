#include "commands/audio_player/track_source.hpp"

#include "commands/audio_player/convert.hpp"
#include "commands/audio_player/gain.hpp"
#include "support/fd.hpp"
#include "support/ffmpeg/ffmpeg.hpp"
#include "support/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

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

// The bytes a demuxer reads: an open file or a remote track as it downloads.
class Reader {
  public:
    virtual ~Reader() = default;
    virtual int read(std::uint8_t* buf, int size) = 0;
    virtual std::int64_t seek(std::int64_t offset, int whence) = 0;
    // Why reading broke off, as the page's text; nothing for the end of the data.
    virtual std::optional<std::string> failure() const { return std::nullopt; }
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

std::string size_text(std::uint64_t bytes) {
    if (bytes % (1ull << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
    if (bytes % (1ull << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

using support::curl::TransferFailure;

// The page's text for a transfer that broke off; nothing for one that was stopped.
std::optional<std::string> failure_text(const TransferFailure& f, std::uint64_t max_bytes) {
    switch (f.kind) {
        case TransferFailure::Kind::connection:
            return "Network error: " + f.text;
        case TransferFailure::Kind::body:
            return "Download error: " + f.text;
        case TransferFailure::Kind::too_large:
            return "Download error: the track is larger than " + size_text(max_bytes);
        case TransferFailure::Kind::stopped:
            break;
    }
    return std::nullopt;
}

class RemoteReader : public Reader {
  public:
    RemoteReader(std::shared_ptr<support::curl::RangeReader> file, std::uint64_t max_bytes)
        : file_(std::move(file)), max_bytes_(max_bytes) {}
    int read(std::uint8_t* buf, int size) override {
        const long n = file_->read(pos_, buf, static_cast<std::size_t>(size));
        if (n > 0) {
            pos_ += n;
            return static_cast<int>(n);
        }
        if (n == 0) return AVERROR_EOF;
        const auto why = file_->failure();
        // Stopped or interrupted: nothing is wrong with the track.
        return why && why->kind != TransferFailure::Kind::stopped ? AVERROR(EIO) : AVERROR_EXIT;
    }
    std::int64_t seek(std::int64_t offset, int whence) override {
        const auto known = file_->size();
        const std::int64_t size = known ? static_cast<std::int64_t>(*known) : AVERROR(ENOSYS);
        if ((whence & ~AVSEEK_FORCE) == AVSEEK_SIZE) return size;
        if ((whence & ~AVSEEK_FORCE) == SEEK_END && !known) return AVERROR(ENOSYS);
        const auto target = resolve_seek(offset, whence, pos_, size);
        if (target >= 0) pos_ = target;
        return target;
    }
    std::optional<std::string> failure() const override {
        const auto why = file_->failure();
        return why ? failure_text(*why, max_bytes_) : std::nullopt;
    }

  private:
    std::shared_ptr<support::curl::RangeReader> file_;
    std::uint64_t max_bytes_;
    std::int64_t pos_ = 0;
};

class FileReader : public Reader {
  public:
    FileReader(support::UniqueFd fd, std::int64_t size) : fd_(std::move(fd)), size_(size) {}
    int read(std::uint8_t* buf, int size) override {
        for (;;) {
            const ssize_t n = ::read(fd_.get(), buf, static_cast<std::size_t>(size));
            if (n > 0) return static_cast<int>(n);
            if (n == 0) return AVERROR_EOF;
            if (errno != EINTR) return AVERROR(errno);
        }
    }
    std::int64_t seek(std::int64_t offset, int whence) override {
        const auto target = resolve_seek(offset, whence, 0, size_);
        if ((whence & ~AVSEEK_FORCE) == AVSEEK_SIZE) return size_;
        if ((whence & ~AVSEEK_FORCE) == SEEK_CUR) {
            const off_t r = ::lseek(fd_.get(), offset, SEEK_CUR);
            return r < 0 ? AVERROR(errno) : r;
        }
        if (target < 0) return target;
        const off_t r = ::lseek(fd_.get(), target, SEEK_SET);
        return r < 0 ? AVERROR(errno) : r;
    }

  private:
    support::UniqueFd fd_;
    std::int64_t size_;
};

[[noreturn]] void file_error(int err) {
    throw PlayerError("File error: " + support::os_error_text(err));
}

std::unique_ptr<Reader> open_file(const std::string& path) {
    // Without blocking: a FIFO or a device with a track's name would hold the load for ever.
    support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) file_error(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) file_error(errno);
    if (S_ISDIR(st.st_mode)) file_error(EISDIR);
    if (!S_ISREG(st.st_mode)) throw PlayerError("File error: not a regular file");
    return std::make_unique<FileReader>(std::move(fd), static_cast<std::int64_t>(st.st_size));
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
    // `plain_edits`: an MP4 edit list moves the start only, so the stream's length is the one
    // its sample table gives (see plain_length).
    DecodedSource(std::unique_ptr<Reader> reader, float gain, float db_gain,
                  bool plain_edits = false)
        : reader_(std::move(reader)), gain_(gain), db_gain_(db_gain), plain_edits_(plain_edits) {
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
        if (!(seconds > 0)) return std::nullopt;
        // A crafted header can claim more nanoseconds than 64 bits hold.
        constexpr double max_nanos = 18446744073709549568.0;  // the largest double below 2^64
        const double nanos = std::min(seconds * 1e9 + 0.5, max_nanos);
        return Duration::from_nanos(static_cast<std::uint64_t>(nanos));
    }

    // An MP4 track's length in frames by its sample table, the encoder's delay included (opened
    // with plain_edits). FFmpeg's muxer stores the edit list's length in milliseconds, so
    // only the sample table holds the exact count.
    std::optional<std::int64_t> plain_length() const {
        const AVStream* st = fmt_->streams[stream_];
        if (std::string_view(fmt_->iformat->name).find("mp4") == std::string_view::npos ||
            st->duration == AV_NOPTS_VALUE || st->duration <= 0)
            return std::nullopt;
        return av_rescale_q(st->duration, st->time_base,
                            AVRational{1, static_cast<int>(format_.rate)});
    }
    void use_plain_length(std::optional<std::int64_t> frames) { trim_.plain = frames; }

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
                if (at_end_ || !decode_next()) {
                    // What played so far goes out first; the next read tells why it ended.
                    if (produced == 0 && broke_off_) {
                        const std::string why = *broke_off_;
                        broke_off_.reset();
                        throw PlayerError(why);
                    }
                    break;
                }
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
        // A read that broke off (an interrupted remote read) leaves its mark on the I/O context.
        io_->get()->error = 0;
        io_->get()->eof_reached = 0;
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
        broke_off_.reset();
        at_end_ = false;
        skip_to_ = av_rescale(position.count(), format_.rate, 1'000'000'000);
        trim_.lead_known = true;
        trim_.lead = 0;
        trim_.position = *skip_to_;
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
        if (plain_edits_) av_dict_set(&options, "advanced_editlist", "0", 0);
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
        plan_trimming(par->codec_id);
        // Where the trimming is ours, FFmpeg's own is switched off: its frames come whole.
        if (trim_.ours) codec_->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
        rc = avcodec_open2(codec_.get(), codec, nullptr);
        if (rc < 0) decode_error(ff::error_text(rc));
        if (codec_->sample_rate <= 0 || codec_->ch_layout.nb_channels <= 0)
            decode_error("the audio stream has no sample rate or channels");
        format_ = AudioFormat{static_cast<unsigned>(codec_->sample_rate),
                              static_cast<unsigned>(codec_->ch_layout.nb_channels)};
    }

    // The encoder's delay and padding, so that tracks join sample-exactly. FFmpeg trims MP3
    // (LAME's header) and FLAC, ALAC and PCM need nothing; MP4 (its edit list or iTunes'
    // iTunSMPB tag) and Ogg Vorbis (the end granule position) are trimmed here, from the
    // frames FFmpeg decodes whole.
    struct Trimming {
        bool ours = false;
        bool lead_known = false;
        std::int64_t lead = 0;              // frames still to drop at the start
        std::optional<std::int64_t> end;    // frames in the track, from its first real one
        std::optional<std::int64_t> plain;  // an MP4 sample table's frames, the delay included
        std::int64_t position = 0;          // of the next frame to play, from the track's start
    };

    void plan_trimming(AVCodecID codec) {
        const std::string_view demuxer = fmt_->iformat->name;
        const bool mp4 = demuxer.find("mp4") != std::string_view::npos;
        const bool ogg_vorbis = demuxer == "ogg" && codec == AV_CODEC_ID_VORBIS;
        trim_ = Trimming{};
        if (!mp4 && !ogg_vorbis) return;
        trim_.ours = true;
        const AVStream* st = fmt_->streams[stream_];
        const int rate = fmt_->streams[stream_]->codecpar->sample_rate;
        if (rate > 0 && st->duration != AV_NOPTS_VALUE && st->duration > 0)
            trim_.end = av_rescale_q(st->duration, st->time_base, AVRational{1, rate});
        if (!mp4) return;
        mp4_edits_ = true;
        const AVDictionaryEntry* smpb = av_dict_get(fmt_->metadata, "iTunSMPB", nullptr, 0);
        if (!smpb) smpb = av_dict_get(st->metadata, "iTunSMPB", nullptr, 0);
        if (!smpb) return;
        // " 00000000 <delay> <padding> <frames> ...", in hexadecimal.
        unsigned long long fields[4] = {};
        if (std::sscanf(smpb->value, " %llx %llx %llx %llx", &fields[0], &fields[1], &fields[2],
                        &fields[3]) != 4)
            return;
        constexpr unsigned long long sane = 1ull << 40;
        if (fields[1] >= sane || fields[3] >= sane) return;
        trim_.lead_known = true;
        trim_.lead = static_cast<std::int64_t>(fields[1]);
        if (fields[3] > 0) trim_.end = static_cast<std::int64_t>(fields[3]);
        mp4_edits_ = false;
    }

    // The delay is known: of an edit list's length and the sample table's, the exact one.
    void settle_mp4_end() {
        if (!mp4_edits_ || !trim_.plain) return;
        const std::int64_t table = *trim_.plain - trim_.lead;
        // Shorter than the table by less than a millisecond: the edit list's rounding.
        const std::int64_t rounding = format_.rate / 1000 + 1;
        if (!trim_.end || *trim_.end >= table || table - *trim_.end <= rounding) trim_.end = table;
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
                if (rc != AVERROR_EOF) broke_off_ = reader_->failure();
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
        const auto frames = static_cast<std::size_t>(frame_->nb_samples);
        std::size_t first = 0;  // frames of this decoded frame dropped at its start
        if (trim_.ours && !trim_.lead_known) {
            // The container's delay (an MP4 edit list) comes with the first frame.
            trim_.lead_known = true;
            if (const AVFrameSideData* sd =
                    av_frame_get_side_data(frame_.get(), AV_FRAME_DATA_SKIP_SAMPLES);
                sd && sd->size >= 4)
                trim_.lead = AV_RL32(sd->data);
            settle_mp4_end();
        }
        if (trim_.lead > 0) {
            first =
                static_cast<std::size_t>(std::min<std::int64_t>(trim_.lead, frame_->nb_samples));
            trim_.lead -= static_cast<std::int64_t>(first);
        }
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
                trim_.position = at + static_cast<std::int64_t>(first);
                skip_to_.reset();
            }
        }
        std::size_t keep = first < frames ? frames - first : 0;
        if (trim_.end) {
            const std::int64_t left = std::max<std::int64_t>(*trim_.end - trim_.position, 0);
            keep = static_cast<std::size_t>(
                std::min<std::int64_t>(left, static_cast<std::int64_t>(keep)));
        }
        trim_.position += static_cast<std::int64_t>(keep);
        if (keep == 0) return;
        if (got == format_ && first == 0 && keep == frames) {
            append_as_float(frame_.get(), channels, dst);
            return;
        }
        scratch_.clear();
        append_as_float(frame_.get(), channels, scratch_);
        scratch_.resize((first + keep) * got.channels);
        const std::size_t skip = first * got.channels;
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
    std::optional<std::string> broke_off_;  // the download failed under the demuxer
    std::optional<std::int64_t> skip_to_;
    std::optional<FormatConverter> fixer_;
    AudioFormat fixer_from_;
    Trimming trim_;
    bool plain_edits_ = false;
    bool mp4_edits_ = false;  // the end comes from an edit list (no iTunSMPB)
};

// A remote track decoded ahead on a thread of its own, so that whoever reads it does not wait on
// the network: ready() says when frames are at hand.
class StreamingSource : public SampleSource {
  public:
    StreamingSource(std::unique_ptr<DecodedSource> inner,
                    std::shared_ptr<support::curl::RangeReader> file)
        : inner_(std::move(inner)),
          file_(std::move(file)),
          format_(inner_->format()),
          capacity_(static_cast<std::size_t>(format_.rate) * format_.channels) {
        worker_ = std::thread([this] {
            // Nothing may leave a thread's body: it would end the program.
            try {
                run();
            } catch (const std::exception& e) {
                std::lock_guard lock(mutex_);
                ended_ = true;
                failure_ = std::string("Decode error: ") + e.what();
                seek_done_ = true;
                refusal_ = e.what();
                cv_.notify_all();
            }
        });
    }
    ~StreamingSource() override {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        cv_.notify_all();
        file_->stop();
        worker_.join();
    }

    AudioFormat format() const override { return format_; }

    std::size_t read(std::vector<float>& out, std::size_t max_frames) override {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return frames_.size() > head_ || ended_; });
        const std::size_t ch = format_.channels;
        const std::size_t have = (frames_.size() - head_) / ch;
        if (have == 0) {
            if (failure_) {
                const std::string why = *failure_;
                failure_.reset();
                throw PlayerError(why);
            }
            return 0;
        }
        const std::size_t take = std::min(have, max_frames);
        const auto from = frames_.begin() + static_cast<std::ptrdiff_t>(head_);
        out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(take * ch));
        head_ += take * ch;
        if (head_ >= capacity_) {
            frames_.erase(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
        cv_.notify_all();
        return take;
    }

    void seek(std::chrono::nanoseconds position) override {
        std::unique_lock lock(mutex_);
        // A read the worker waits in gives up: its bytes belong to the old position.
        file_->interrupt(true);
        seek_to_ = position;
        seek_done_ = false;
        refusal_.reset();
        cv_.notify_all();
        cv_.wait(lock, [&] { return seek_done_ || closing_; });
        if (refusal_) throw std::runtime_error(*refusal_);
    }

    bool ready() override {
        std::lock_guard lock(mutex_);
        return frames_.size() > head_ || ended_;
    }
    void set_wake(std::function<void()> wake) override {
        std::lock_guard lock(mutex_);
        wake_ = std::move(wake);
    }
    void abandon() override { file_->stop(); }

  private:
    void run() {
        std::vector<float> chunk;
        std::unique_lock lock(mutex_);
        for (;;) {
            cv_.wait(lock, [&] {
                return closing_ || seek_to_ || (!ended_ && frames_.size() - head_ < capacity_);
            });
            if (closing_) return;
            if (seek_to_) {
                const auto position = *seek_to_;
                seek_to_.reset();
                file_->interrupt(false);
                lock.unlock();
                std::optional<std::string> refusal;
                try {
                    inner_->seek(position);
                } catch (const std::exception& e) {
                    refusal = *e.what() ? e.what() : "the track cannot seek";
                }
                lock.lock();
                if (!refusal) {
                    frames_.clear();
                    head_ = 0;
                    ended_ = false;
                    failure_.reset();
                }
                refusal_ = refusal;
                seek_done_ = true;
                cv_.notify_all();
                continue;
            }
            lock.unlock();
            chunk.clear();
            std::size_t got = 0;
            std::optional<std::string> failed;
            try {
                got = inner_->read(chunk, chunk_frames);
            } catch (const std::exception& e) {
                failed = e.what();
            }
            lock.lock();
            if (seek_to_ || closing_) continue;  // read for a position that is no more
            frames_.insert(frames_.end(), chunk.begin(), chunk.end());
            if (got == 0 || failed) {
                ended_ = true;
                failure_ = failed;
            }
            cv_.notify_all();
            const auto wake = wake_;
            lock.unlock();
            if (wake) wake();
            lock.lock();
        }
    }

    static constexpr std::size_t chunk_frames = 4096;

    std::unique_ptr<DecodedSource> inner_;  // the worker's alone once it runs
    std::shared_ptr<support::curl::RangeReader> file_;
    const AudioFormat format_;
    const std::size_t capacity_;  // samples decoded ahead: a second
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<float> frames_;
    std::size_t head_ = 0;
    bool ended_ = false;
    std::optional<std::string> failure_;
    std::optional<std::chrono::nanoseconds> seek_to_;
    bool seek_done_ = false;
    std::optional<std::string> refusal_;
    bool closing_ = false;
    std::function<void()> wake_;
    std::thread worker_;
};

}  // namespace

bool is_remote(std::string_view location) {
    return location.size() >= 4 && location.substr(0, 4) == "http";
}

namespace {

struct Opened {
    std::unique_ptr<DecodedSource> source;
    std::optional<Duration> duration;
    bool seekable = false;
};

template <class MakeReader>
Opened open_with(const MakeReader& reader, float db, float normalized) {
    Opened opened;
    opened.source =
        std::make_unique<DecodedSource>(reader(), perceptual_gain(normalized), decibel_gain(db));
    opened.duration = opened.source->duration();
    try {
        DecodedSource probe(reader(), 1.0f, 1.0f, true);
        opened.source->use_plain_length(probe.plain_length());
        opened.seekable = probe.seek_to_start();
    } catch (const std::exception&) {
        opened.seekable = false;
    }
    return opened;
}

}  // namespace

OpenedTrack open_track_source(const std::string& location, float db, float normalized,
                              const FetchLimits& limits) {
    static std::once_flag quiet;
    // FFmpeg's own diagnostics would go to stderr; failures reach the caller as texts.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    if (!is_remote(location)) {
        Opened opened = open_with([&] { return open_file(location); }, db, normalized);
        return OpenedTrack{opened.duration, std::move(opened.source), opened.seekable};
    }

    auto file = std::make_shared<support::curl::RangeReader>(
        location,
        support::curl::RangeLimits{limits.connect_timeout_ms, limits.stall_timeout_s,
                                   limits.max_bytes},
        limits.stop);
    const auto reader = [&] { return std::make_unique<RemoteReader>(file, limits.max_bytes); };
    // A decoder that failed because the transfer did tells the transfer's reason.
    const auto transfer_failure = [&]() -> std::optional<std::string> {
        const auto why = file->failure();
        if (!why) return std::nullopt;
        if (why->kind == TransferFailure::Kind::stopped) throw LoadSuperseded();
        return failure_text(*why, limits.max_bytes);
    };
    try {
        Opened opened = open_with(reader, db, normalized);
        if (limits.stop && limits.stop->stopped()) throw LoadSuperseded();
        return OpenedTrack{opened.duration,
                           std::make_unique<StreamingSource>(std::move(opened.source), file),
                           opened.seekable};
    } catch (const PlayerError&) {
        if (auto text = transfer_failure()) throw PlayerError(*text);
        throw;
    }
}

}  // namespace zelvic::player
