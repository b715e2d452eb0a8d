#include "commands/audio_player/output.hpp"

#include "commands/audio_player/convert.hpp"
#include "support/alsa/pcm.hpp"
#include "support/console.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace zelvic::player {
namespace {

using Clock = std::chrono::steady_clock;

// How far the decode thread runs ahead of the output, per source.
constexpr std::size_t buffer_frames = device_format.rate * 2;
// Frames the decode thread pulls from a source at a time.
constexpr std::size_t chunk_frames = 4096;
// A device that swallows frames at once is kept this far ahead of real time.
constexpr auto pacing_lead = std::chrono::milliseconds(50);
constexpr auto reopen_interval = std::chrono::milliseconds(500);
// How long the output thread waits, once per period, for frames the decoder has not made yet
// (half of the device's 100 ms of buffer, so a sound card does not run dry meanwhile).
constexpr auto dry_wait = std::chrono::milliseconds(50);

class AlsaDevice : public OutputDevice {
  public:
    AlsaDevice()
        : pcm_(support::alsa::Pcm::open("default", device_format.rate, device_format.channels,
                                        100'000)) {}
    long write(const float* frames, std::size_t count) override {
        return pcm_.write(frames, count);
    }
    int recover(int code) override { return pcm_.recover(code); }
    std::size_t period_frames() const override { return pcm_.period_frames(); }
    bool paced() override {
        // A real device holds what was just written; one with all its room free right after a
        // write consumed it at once (ALSA's null and file plugins).
        const long avail = pcm_.avail();
        return avail < 0 || static_cast<unsigned long>(avail) < pcm_.buffer_frames();
    }

  private:
    support::alsa::Pcm pcm_;
};

// One queued source with the frames decoded ahead for it, already in the device format.
struct Feed {
    std::unique_ptr<SampleSource> source;
    std::optional<FormatConverter> converter;
    std::vector<float> frames;  // interleaved, device channels; `head` is the next frame to play
    std::size_t head = 0;
    bool ended = false;    // nothing more will be decoded
    bool dropped = false;  // stopped or finished; the decode thread must not touch it again

    std::size_t buffered() const {
        return (frames.size() - head * device_format.channels) / device_format.channels;
    }
    void clear() {
        frames.clear();
        head = 0;
    }
};

struct SeekJob {
    // Not owned: a source is closed only on the decode thread, with no lock held.
    std::weak_ptr<Feed> feed;
    std::chrono::nanoseconds position{};
    bool taken = false;  // the decode thread is at it: it can no longer be cancelled
    bool done = false;
    std::string refusal;  // empty when it worked
};

}  // namespace

class OutputCore {
  public:
    explicit OutputCore(std::unique_ptr<OutputDevice> device, DeviceOpener opener,
                        std::function<void()> on_end)
        : device_(std::move(device)), opener_(std::move(opener)), on_end_(std::move(on_end)) {}

    void start() {
        decode_thread_ = std::thread([this] { decode_loop(); });
        output_thread_ = std::thread([this] { output_loop(); });
    }

    void shut_down() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        decode_cv_.notify_all();
        data_cv_.notify_all();
        seek_cv_.notify_all();
        quit_cv_.notify_all();
        {
            // A read the decode thread may be waiting in ends now.
            std::lock_guard lock(mutex_);
            for (auto& feed : queue_) feed->source->abandon();
        }
        if (output_thread_.joinable()) output_thread_.join();
        if (decode_thread_.joinable()) decode_thread_.join();
        std::vector<std::shared_ptr<Feed>> dead;
        {
            std::lock_guard lock(mutex_);
            dead = std::move(graveyard_);
            graveyard_.clear();
            for (auto& feed : queue_) dead.push_back(std::move(feed));
            queue_.clear();
        }
        // Closed with no lock held: a source's own threads may be waking the decode thread.
        dead.clear();
    }

    std::size_t length() {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

    void append(std::unique_ptr<SampleSource> source) {
        auto feed = make_feed(std::move(source));
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(feed));
            kick_ = true;
        }
        decode_cv_.notify_all();
        quit_cv_.notify_all();
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            drop_all();
        }
        decode_cv_.notify_all();
        data_cv_.notify_all();
    }

    void replace(std::unique_ptr<SampleSource> source, bool paused) {
        auto feed = make_feed(std::move(source));
        {
            std::lock_guard lock(mutex_);
            drop_all();
            queue_.push_back(std::move(feed));
            paused_ = paused;
            kick_ = true;
        }
        decode_cv_.notify_all();
        data_cv_.notify_all();
        quit_cv_.notify_all();
    }

    void set_paused(bool paused) {
        {
            std::lock_guard lock(mutex_);
            paused_ = paused;
            if (!paused) kick_ = true;
        }
        data_cv_.notify_all();
        quit_cv_.notify_all();
    }
    bool paused() {
        std::lock_guard lock(mutex_);
        return paused_;
    }
    void set_volume(float factor) {
        std::lock_guard lock(mutex_);
        volume_ = factor;
    }
    float volume() {
        std::lock_guard lock(mutex_);
        return volume_;
    }

    void seek(std::chrono::nanoseconds position, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (queue_.empty()) return;
        if (seek_job_) seek_job_->done = true;  // superseded: its waiter has gone or gives up
        auto job = std::make_shared<SeekJob>();
        job->feed = queue_.front();
        job->position = position;
        seek_job_ = job;
        decode_cv_.notify_all();
        if (!seek_cv_.wait_for(lock, timeout, [&] { return job->done || job->taken || quit_; })) {
            // Not begun: cancelled, so the track stays where it is, as the answer says.
            if (seek_job_ == job) seek_job_.reset();
            throw SeekRefused("timeout");
        }
        // Begun: the source is moving, so the answer waits for where it lands.
        seek_cv_.wait(lock, [&] { return job->done || quit_; });
        if (!job->done) throw SeekRefused("the player closed");
        if (!job->refusal.empty()) throw SeekRefused(job->refusal);
    }

  private:
    std::shared_ptr<Feed> make_feed(std::unique_ptr<SampleSource> source) {
        auto feed = std::make_shared<Feed>();
        const AudioFormat format = source->format();
        if (format != device_format) feed->converter.emplace(format, device_format);
        // A source waiting on the network tells when it has more. The core outlives its
        // sources: they are all closed in shut_down at the latest.
        source->set_wake([this] {
            std::lock_guard lock(mutex_);
            decode_cv_.notify_all();
        });
        feed->source = std::move(source);
        feed->frames.reserve((buffer_frames + chunk_frames * 2) * device_format.channels);
        return feed;
    }

    // Under mutex_.
    void drop_all() {
        for (auto& feed : queue_) {
            feed->dropped = true;
            feed->source->abandon();
            graveyard_.push_back(std::move(feed));
        }
        queue_.clear();
        if (seek_job_) {
            seek_job_->done = true;  // the source is gone: nothing left to move
            seek_job_.reset();
            seek_cv_.notify_all();
        }
    }

    // ---- decode thread ----

    void decode_loop() {
        std::vector<float> raw;
        std::vector<float> converted;
        std::unique_lock lock(mutex_);
        while (!quit_) {
            if (!graveyard_.empty()) {
                // Sources are closed here, never on the output thread.
                auto dead = std::move(graveyard_);
                graveyard_.clear();
                lock.unlock();
                dead.clear();
                lock.lock();
                continue;
            }
            if (seek_job_ && !seek_job_->done) {
                run_seek(lock);
                continue;
            }
            // In queue order; a source whose bytes have not arrived waits for its wake-up
            // rather than hold up the others.
            std::shared_ptr<Feed> target;
            for (auto& feed : queue_) {
                if (!feed->ended && feed->buffered() + chunk_frames <= buffer_frames &&
                    feed->source->ready()) {
                    target = feed;
                    break;
                }
            }
            if (!target) {
                decode_cv_.wait(lock);
                continue;
            }
            lock.unlock();
            raw.clear();
            converted.clear();
            bool end = false;
            try {
                const std::size_t got = target->source->read(raw, chunk_frames);
                const float* data = raw.data();
                if (target->converter) {
                    target->converter->convert(data, got, converted);
                    if (got == 0) target->converter->flush(converted);
                }
                end = got == 0;
            } catch (const std::exception& e) {
                support::print_error_line(std::string("Player: a track stopped decoding: ") +
                                          e.what());
                end = true;
                if (target->converter) {
                    try {
                        target->converter->flush(converted);
                    } catch (...) {
                    }
                }
            }
            lock.lock();
            if (target->dropped) continue;
            const auto& made = target->converter ? converted : raw;
            if (target->head > buffer_frames / 2) {
                target->frames.erase(
                    target->frames.begin(),
                    target->frames.begin() +
                        static_cast<std::ptrdiff_t>(target->head * device_format.channels));
                target->head = 0;
            }
            target->frames.insert(target->frames.end(), made.begin(), made.end());
            if (end) target->ended = true;
            data_cv_.notify_all();
        }
    }

    void run_seek(std::unique_lock<std::mutex>& lock) {
        auto job = seek_job_;
        auto feed = job->feed.lock();
        if (!feed || feed->dropped) {
            job->done = true;
            seek_job_.reset();
            seek_cv_.notify_all();
            return;
        }
        job->taken = true;
        seek_cv_.notify_all();
        lock.unlock();
        std::string refusal;
        try {
            feed->source->seek(job->position);
            if (feed->converter) feed->converter->reset();
        } catch (const std::exception& e) {
            refusal = e.what();
            if (refusal.empty()) refusal = "the track cannot seek";
        }
        lock.lock();
        if (refusal.empty() && !feed->dropped) {
            feed->clear();
            feed->ended = false;
        }
        job->refusal = refusal;
        job->done = true;
        if (seek_job_ == job) seek_job_.reset();
        seek_cv_.notify_all();
    }

    // ---- output thread ----

    struct Mixed {
        std::size_t finished = 0;  // sources that ended in this period
        std::size_t filled = 0;    // frames that came from sources; the rest is silence
    };

    // Fills `out` with one period: queued sources back to back, silence where there is nothing.
    Mixed mix(std::vector<float>& out, std::size_t frames) {
        std::fill(out.begin(), out.end(), 0.0f);
        std::unique_lock lock(mutex_);
        kick_ = false;
        if (paused_ || queue_.empty()) return {};
        std::size_t filled = 0;
        std::size_t finished = 0;
        bool waited = false;
        while (filled < frames && !queue_.empty()) {
            // Not an owner: a copy kept across the wait could outlive a stop and close the
            // source here, on the output thread, with the lock held.
            Feed* feed = queue_.front().get();
            if (feed->buffered() == 0 && !feed->ended && !feed->dropped &&
                (!waited || !device_paced_)) {
                // A source just arrived, or follows one that just ended, and the decode thread
                // has not caught up: the device holds enough to wait a moment for it rather
                // than put silence into the middle of the music. A device that holds nothing
                // (a file, no sound card) cannot run dry, so there the decoder is waited for.
                waited = true;
                const auto caught_up = [&] {
                    // The queue is looked at first: a feed no longer in it may be gone.
                    return quit_ || paused_ || queue_.empty() || queue_.front().get() != feed ||
                           feed->buffered() > 0 || feed->ended || feed->dropped;
                };
                if (device_paced_)
                    data_cv_.wait_for(lock, dry_wait, caught_up);
                else
                    data_cv_.wait(lock, caught_up);
                if (quit_ || paused_) return {finished, filled};
                if (queue_.empty() || queue_.front().get() != feed) continue;
            }
            const std::size_t take = std::min(frames - filled, feed->buffered());
            const std::size_t ch = device_format.channels;
            std::copy_n(feed->frames.begin() + static_cast<std::ptrdiff_t>(feed->head * ch),
                        take * ch, out.begin() + static_cast<std::ptrdiff_t>(filled * ch));
            feed->head += take;
            filled += take;
            if (feed->buffered() == 0 && feed->ended) {
                feed->dropped = true;
                graveyard_.push_back(std::move(queue_.front()));
                queue_.pop_front();
                ++finished;
                continue;
            }
            if ((take == 0 || feed->buffered() == 0) && device_paced_)
                break;  // the decoder fell behind: silence for the rest
        }
        if (volume_ != 1.0f) {
            for (std::size_t i = 0; i < filled * device_format.channels; ++i) out[i] *= volume_;
        }
        if (finished || filled) decode_cv_.notify_all();
        return {finished, filled};
    }

    void output_loop() {
        std::size_t period = std::max<std::size_t>(device_->period_frames(), 64);
        std::vector<float> buffer(period * device_format.channels);
        Clock::time_point anchor = Clock::now();
        std::uint64_t paced_frames = 0;
        while (!stopping()) {
            const Mixed mixed = mix(buffer, period);
            if (mixed.finished && on_end_) on_end_();
            // Silence goes out in smaller pieces, so that a track arriving meanwhile starts sooner.
            const std::size_t round = mixed.filled ? period : std::max<std::size_t>(period / 4, 64);
            std::size_t done = 0;
            while (done < round && !stopping()) {
                const long rc =
                    device_->write(buffer.data() + done * device_format.channels, round - done);
                if (rc >= 0) {
                    done += static_cast<std::size_t>(rc);
                    continue;
                }
                if ((rc == -EPIPE || rc == -ESTRPIPE || rc == -EINTR) &&
                    device_->recover(static_cast<int>(rc)) == 0)
                    continue;
                if (rc == -EAGAIN) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                support::print_error_line("Player: audio device lost (" +
                                          support::alsa::error_text(static_cast<int>(rc)) +
                                          "), reopening");
                if (!reopen()) return;
                anchor = Clock::now();
                paced_frames = 0;
            }
            // Keep a device that does not block to real time, so sources play at their pace.
            const auto now = Clock::now();
            const bool paced = device_->paced();
            {
                std::lock_guard lock(mutex_);
                device_paced_ = paced;
            }
            if (paced) {
                anchor = now;
                paced_frames = 0;
                continue;
            }
            paced_frames += round;
            const auto due = anchor + std::chrono::nanoseconds(paced_frames * 1'000'000'000ull /
                                                               device_format.rate);
            if (now > due + std::chrono::milliseconds(200)) {
                anchor = now;
                paced_frames = 0;
            } else if (due - now > pacing_lead) {
                std::unique_lock lock(mutex_);
                decode_cv_.notify_all();
                quit_cv_.wait_until(lock, due - pacing_lead, [&] { return quit_ || kick_; });
            }
        }
    }

    bool stopping() {
        std::lock_guard lock(mutex_);
        return quit_;
    }

    // Replaces a device that went away; the period that failed is written to the new one.
    bool reopen() {
        device_.reset();
        while (!stopping()) {
            try {
                device_ = opener_();
                return true;
            } catch (const std::exception&) {
            }
            std::unique_lock lock(mutex_);
            quit_cv_.wait_for(lock, reopen_interval, [&] { return quit_; });
        }
        return false;
    }

    std::unique_ptr<OutputDevice> device_;  // output thread only, after start
    DeviceOpener opener_;
    std::function<void()> on_end_;

    std::mutex mutex_;
    std::condition_variable decode_cv_;
    std::condition_variable data_cv_;
    std::condition_variable seek_cv_;
    std::condition_variable quit_cv_;
    bool quit_ = false;
    std::deque<std::shared_ptr<Feed>> queue_;
    std::vector<std::shared_ptr<Feed>> graveyard_;
    std::shared_ptr<SeekJob> seek_job_;
    bool paused_ = false;
    float volume_ = 1.0f;
    bool device_paced_ = true;  // the device holds what is written (a sound card)
    bool kick_ = false;         // something new to play: the output thread should not sleep on

    std::thread decode_thread_;
    std::thread output_thread_;
};

DeviceOpener default_device_opener() {
    return []() -> std::unique_ptr<OutputDevice> {
        try {
            return std::make_unique<AlsaDevice>();
        } catch (const support::alsa::AlsaError& e) {
            throw std::runtime_error(std::string("No audio output device available: ") + e.what());
        }
    };
}

std::size_t OutputPlayer::length() const {
    return core_->length();
}
void OutputPlayer::append(std::unique_ptr<SampleSource> source) {
    core_->append(std::move(source));
}
void OutputPlayer::stop() {
    core_->stop();
}
void OutputPlayer::replace(std::unique_ptr<SampleSource> source, bool paused) {
    core_->replace(std::move(source), paused);
}
void OutputPlayer::pause() {
    core_->set_paused(true);
}
void OutputPlayer::resume() {
    core_->set_paused(false);
}
bool OutputPlayer::is_paused() const {
    return core_->paused();
}
void OutputPlayer::set_volume(float factor) {
    core_->set_volume(factor);
}
float OutputPlayer::volume() const {
    return core_->volume();
}
void OutputPlayer::seek(std::chrono::nanoseconds position, std::chrono::milliseconds timeout) {
    core_->seek(position, timeout);
}

std::shared_ptr<OutputStream> OutputStream::open(const DeviceOpener& opener,
                                                 std::function<void()> on_source_end) {
    auto device = opener();
    std::shared_ptr<OutputStream> stream(new OutputStream());
    stream->core_ =
        std::make_shared<OutputCore>(std::move(device), opener, std::move(on_source_end));
    stream->player_ = std::make_shared<OutputPlayer>(stream->core_);
    stream->core_->start();
    return stream;
}

OutputStream::~OutputStream() {
    if (core_) core_->shut_down();
}

}  // namespace zelvic::player
