#include "commands/audio_player/output.hpp"
#include "player_rig.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <future>

using namespace zelvic;
using namespace zelvic::player_test;
using player::AudioFormat;
using player::OutputStream;

namespace {

// A device that keeps everything written to it; it can be told to fail.
struct DeviceLog {
    std::mutex mutex;
    std::vector<float> written;
    std::vector<long> failures;  // codes to answer the next writes with, in order
    int opens = 0;
    int recovers = 0;
    bool refuse_open = false;

    std::size_t size() {
        std::lock_guard lock(mutex);
        return written.size();
    }
    std::vector<float> copy() {
        std::lock_guard lock(mutex);
        return written;
    }
};

class FakeDevice : public player::OutputDevice {
  public:
    explicit FakeDevice(std::shared_ptr<DeviceLog> log) : log_(std::move(log)) {}
    long write(const float* frames, std::size_t count) override {
        std::lock_guard lock(log_->mutex);
        if (!log_->failures.empty()) {
            const long code = log_->failures.front();
            log_->failures.erase(log_->failures.begin());
            return code;
        }
        const std::size_t take = std::min<std::size_t>(count, 300);  // short writes happen
        log_->written.insert(log_->written.end(), frames, frames + take * 2);
        return static_cast<long>(take);
    }
    int recover(int) override {
        std::lock_guard lock(log_->mutex);
        ++log_->recovers;
        return 0;
    }
    std::size_t period_frames() const override { return 512; }
    bool paced() override { return false; }

  private:
    std::shared_ptr<DeviceLog> log_;
};

player::DeviceOpener opener_for(std::shared_ptr<DeviceLog> log) {
    return [log]() -> std::unique_ptr<player::OutputDevice> {
        {
            std::lock_guard lock(log->mutex);
            if (log->refuse_open) throw std::runtime_error("no device here");
            ++log->opens;
        }
        return std::make_unique<FakeDevice>(log);
    };
}

// A source of known frames: sample i of channel c is (base + i) / 2^20, signed by channel.
class CountingSource : public player::SampleSource {
  public:
    CountingSource(std::size_t frames, int base, AudioFormat format = player::device_format)
        : frames_(frames), base_(base), format_(format) {}
    AudioFormat format() const override { return format_; }
    std::size_t read(std::vector<float>& out, std::size_t max) override {
        const std::size_t n = std::min(max, frames_ - pos_);
        for (std::size_t i = 0; i < n; ++i)
            for (unsigned c = 0; c < format_.channels; ++c) out.push_back(value(pos_ + i, c));
        pos_ += n;
        return n;
    }
    void seek(std::chrono::nanoseconds position) override {
        pos_ = std::min<std::size_t>(
            frames_, static_cast<std::size_t>(position.count() * format_.rate / 1'000'000'000));
    }
    float value(std::size_t i, unsigned c) const {
        const float v = static_cast<float>(base_ + static_cast<int>(i)) / 1048576.0f;
        return c == 0 ? v : -v;
    }
    std::vector<float> all() const {
        std::vector<float> v;
        for (std::size_t i = 0; i < frames_; ++i)
            for (unsigned c = 0; c < format_.channels; ++c) v.push_back(value(i, c));
        return v;
    }

  private:
    std::size_t frames_;
    std::size_t pos_ = 0;
    int base_;
    AudioFormat format_;
};

// A source whose seek takes as long as the test says.
class SlowSeekSource : public CountingSource {
  public:
    SlowSeekSource(std::shared_ptr<std::atomic<bool>> release)
        : CountingSource(441000, 1), release_(release) {}
    void seek(std::chrono::nanoseconds) override {
        *seeking = true;
        while (!*release_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::shared_ptr<std::atomic<bool>> seeking = std::make_shared<std::atomic<bool>>(false);

  private:
    std::shared_ptr<std::atomic<bool>> release_;
};

class RefusingSource : public CountingSource {
  public:
    RefusingSource() : CountingSource(441000, 1) {}
    void seek(std::chrono::nanoseconds) override { throw std::runtime_error("not in this stream"); }
};

struct Rig {
    std::shared_ptr<DeviceLog> log = std::make_shared<DeviceLog>();
    std::atomic<int> ends{0};
    std::shared_ptr<OutputStream> stream = OutputStream::open(opener_for(log), [this] { ++ends; });
    std::shared_ptr<player::OutputPlayer> player = stream->player();

    // Waits until every source has finished and the last of them has reached the device.
    void wait_empty() {
        ASSERT_TRUE(eventually([&] { return player->length() == 0; }));
        const std::size_t now = log->size();
        ASSERT_TRUE(eventually([&] { return log->size() > now + 4 * 512 * 2; }));
    }
    // Appends `source` and checks that it sounds, whole, soon after what the device had so far.
    void expect_played_next(const CountingSource& source) {
        const std::size_t mark = log->size();
        player->append(std::make_unique<CountingSource>(source));
        wait_empty();
        const auto out = log->copy();
        EXPECT_EQ(mismatches(out, first_nonzero(out, mark), source.all()), 0u);
    }
};

std::vector<float> joined(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

TEST(OutputLayer, QueuedSourcesFollowEachOtherWithoutAGap) {
    Rig rig;
    // Lengths that end mid-period, one shorter than a period, one far longer.
    CountingSource a(11025, 1), b(37, 50000), c(30000, 90000);
    const auto expected = joined({a.all(), b.all(), c.all()});
    rig.player->append(std::make_unique<CountingSource>(a));
    rig.player->append(std::make_unique<CountingSource>(b));
    rig.player->append(std::make_unique<CountingSource>(c));
    EXPECT_EQ(rig.player->length(), 3u);
    rig.wait_empty();
    EXPECT_TRUE(eventually([&] { return rig.ends >= 1; }));
    const auto out = rig.log->copy();
    const auto at = align(out, expected);
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(mismatches(out, *at, expected), 0u);
    // And nothing but silence after it.
    EXPECT_EQ(first_nonzero(out, *at + expected.size()), out.size());
}

TEST(OutputLayer, OtherRatesAndChannelCountsAreConverted) {
    Rig rig;
    // Half the device's rate, mono: twice the frames, the same on both sides.
    rig.player->append(std::make_unique<CountingSource>(22050, 100000, AudioFormat{22050, 1}));
    rig.player->append(std::make_unique<CountingSource>(4800, 100000, AudioFormat{48000, 2}));
    rig.wait_empty();
    const auto out = rig.log->copy();
    const std::size_t start = first_nonzero(out);
    const std::size_t end = last_nonzero_end(out);
    ASSERT_LT(start, end);
    const std::size_t frames = (end - start) / 2;
    EXPECT_NEAR(static_cast<double>(frames), 44100.0 + 4410.0, 60.0);
    std::size_t unequal = 0;
    for (std::size_t i = start; i + 1 < start + 2 * 44000; i += 2)
        if (out[i] != out[i + 1]) ++unequal;
    EXPECT_EQ(unequal, 0u);
}

TEST(OutputLayer, PauseGivesSilenceAndKeepsThePlace) {
    Rig rig;
    CountingSource a(88200, 1);
    rig.player->append(std::make_unique<CountingSource>(a));
    ASSERT_TRUE(eventually([&] { return rig.log->size() > 20000; }));
    rig.player->pause();
    EXPECT_TRUE(rig.player->is_paused());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::size_t paused_at = rig.log->size();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto during = rig.log->copy();
    EXPECT_GT(during.size(), paused_at + 10000);  // the device is still fed
    EXPECT_EQ(first_nonzero(during, paused_at), during.size());
    rig.player->resume();
    rig.wait_empty();
    // Everything of the source still came out, in order, around the silence.
    auto out = rig.log->copy();
    std::vector<float> heard;
    for (float v : out)
        if (v != 0.0f) heard.push_back(v);
    EXPECT_EQ(heard, a.all());
}

TEST(OutputLayer, StopDropsEverythingAtOnce) {
    Rig rig;
    rig.player->append(std::make_unique<CountingSource>(441000, 1));
    rig.player->append(std::make_unique<CountingSource>(441000, 500000));
    ASSERT_TRUE(eventually([&] { return rig.log->size() > 2000; }));
    rig.player->stop();
    EXPECT_EQ(rig.player->length(), 0u);
    // The period mixed before the stop may still be on its way to the device.
    rig.wait_empty();
    const std::size_t at = rig.log->size();
    ASSERT_TRUE(eventually([&] { return rig.log->size() > at + 8 * 512 * 2; }));
    const auto out = rig.log->copy();
    EXPECT_EQ(first_nonzero(out, at), out.size());
    EXPECT_EQ(rig.ends, 0);  // a stop is not the end of a source
    // A source appended after the stop sounds at once.
    rig.expect_played_next(CountingSource(2000, 7));
}

TEST(OutputLayer, ReplaceSwapsTheQueueAndCanStartPaused) {
    Rig rig;
    rig.player->append(std::make_unique<CountingSource>(441000, 1));
    ASSERT_TRUE(eventually([&] { return rig.log->size() > 2000; }));
    rig.player->replace(std::make_unique<CountingSource>(1000, 800000), true);
    EXPECT_EQ(rig.player->length(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::size_t at = rig.log->size();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto out = rig.log->copy();
    EXPECT_EQ(first_nonzero(out, at), out.size());  // paused: nothing of it yet
    rig.player->resume();
    rig.wait_empty();
    out = rig.log->copy();
    EXPECT_EQ(out[first_nonzero(out, at)], 800000.0f / 1048576.0f);
}

TEST(OutputLayer, VolumeScalesEverySample) {
    Rig rig;
    rig.player->set_volume(0.5f);
    EXPECT_EQ(rig.player->volume(), 0.5f);
    CountingSource a(3000, 1000);
    rig.player->append(std::make_unique<CountingSource>(a));
    rig.wait_empty();
    auto expected = a.all();
    for (auto& v : expected) v *= 0.5f;
    const auto out = rig.log->copy();
    const auto at = align(out, expected);
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(mismatches(out, *at, expected), 0u);
}

TEST(OutputLayer, SeekMovesTheSoundingSourceOrSaysWhyNot) {
    Rig rig;
    // Nothing to move: fine.
    EXPECT_NO_THROW(rig.player->seek(std::chrono::seconds(1), std::chrono::seconds(1)));

    CountingSource a(441000, 1);
    rig.player->append(std::make_unique<CountingSource>(a));
    ASSERT_TRUE(eventually([&] { return rig.log->size() > 2000; }));
    const std::size_t at = rig.log->size();
    rig.player->seek(std::chrono::seconds(5), std::chrono::seconds(2));
    ASSERT_TRUE(eventually([&] { return rig.log->size() > at + 100000; }));
    const auto out = rig.log->copy();
    // Soon after the seek, the frames come from 5 s on.
    bool found = false;
    for (std::size_t i = at; i + 2 < out.size(); i += 2) {
        if (out[i] == a.value(220500, 0)) {
            found = true;
            EXPECT_EQ(out[i + 2], a.value(220501, 0));
            break;
        }
    }
    EXPECT_TRUE(found);
    rig.player->stop();

    rig.player->append(std::make_unique<RefusingSource>());
    try {
        rig.player->seek(std::chrono::seconds(1), std::chrono::seconds(2));
        ADD_FAILURE() << "seek should be refused";
    } catch (const player::SeekRefused& e) {
        EXPECT_STREQ(e.what(), "not in this stream");
    }
    rig.player->stop();

    // A seek that has begun is waited for, however long it takes: it will move the track.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto slow = std::make_unique<SlowSeekSource>(release);
    auto seeking = slow->seeking;
    rig.player->append(std::move(slow));
    auto releaser = std::async(std::launch::async, [&] {
        EXPECT_TRUE(eventually([&] { return seeking->load(); }));
        *release = true;
    });
    EXPECT_NO_THROW(rig.player->seek(std::chrono::seconds(1), std::chrono::milliseconds(100)));
    releaser.get();
    rig.player->stop();
    rig.wait_empty();  // what was mixed before the stop reaches the device first
    rig.expect_played_next(CountingSource(500, 3));
}

TEST(OutputLayer, DeviceTroubleIsRecoveredWithoutLosingFrames) {
    Rig rig;
    CountingSource a(20000, 1);
    {
        std::lock_guard lock(rig.log->mutex);
        // An underrun, then the device goes away and has to be opened again.
        rig.log->failures = {-EPIPE, -ENODEV};
    }
    rig.player->append(std::make_unique<CountingSource>(a));
    rig.wait_empty();
    EXPECT_EQ(rig.log->recovers, 1);
    EXPECT_EQ(rig.log->opens, 2);
    const auto out = rig.log->copy();
    std::vector<float> heard;
    for (float v : out)
        if (v != 0.0f) heard.push_back(v);
    EXPECT_EQ(heard, a.all());
}

TEST(OutputLayer, NoDeviceFailsTheOpeningWithItsText) {
    auto log = std::make_shared<DeviceLog>();
    log->refuse_open = true;
    try {
        OutputStream::open(opener_for(log), {});
        ADD_FAILURE() << "open should fail";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no device here");
    }
}

namespace {

// A source that never has frames ready, like a remote track whose bytes have not come. Its
// end tells whether it was closed while the output layer's lock was held: its own threads
// would then wait on that lock for ever (a streaming source's worker wakes the decoder).
class WaitingSource : public CountingSource {
  public:
    explicit WaitingSource(std::shared_ptr<std::atomic<int>> closed_under_lock)
        : CountingSource(4410, 1), closed_under_lock_(std::move(closed_under_lock)) {}
    ~WaitingSource() override {
        if (!wake_) return;
        auto woken = std::async(std::launch::async, wake_);
        if (woken.wait_for(std::chrono::seconds(2)) != std::future_status::ready)
            ++*closed_under_lock_;
    }
    bool ready() override { return false; }
    void set_wake(std::function<void()> wake) override { wake_ = std::move(wake); }

  private:
    std::shared_ptr<std::atomic<int>> closed_under_lock_;
    std::function<void()> wake_;
};

}  // namespace

TEST(OutputLayer, ASourceIsNeverClosedUnderTheLayersLock) {
    Rig rig;
    auto closed_under_lock = std::make_shared<std::atomic<int>>(0);
    for (int round = 0; round < 20; ++round) {
        rig.player->append(std::make_unique<WaitingSource>(closed_under_lock));
        // The output thread waits for the source once it stops feeding the device silence.
        std::size_t last = rig.log->size();
        int unchanged = 0;
        ASSERT_TRUE(eventually([&] {
            const std::size_t now = rig.log->size();
            unchanged = now == last ? unchanged + 1 : 0;
            last = now;
            return unchanged >= 4;
        }));
        if (round % 2)
            rig.player->stop();
        else
            rig.player->replace(std::make_unique<CountingSource>(300, 1), false);
        ASSERT_TRUE(eventually([&] { return rig.player->length() == 0; }));
    }
    EXPECT_EQ(*closed_under_lock, 0);
}
