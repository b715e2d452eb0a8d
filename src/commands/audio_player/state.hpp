#pragma once

#include "commands/audio_player/duration.hpp"
#include "commands/audio_player/output.hpp"
#include "commands/audio_player/track_source.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zelvic::player {

using json = nlohmann::ordered_json;
using Instant = std::chrono::steady_clock::time_point;

inline constexpr const char* poisoned_text = "poisoned lock: another task failed inside";

// A track as the page hands it over. Only `url` is read here; the rest comes back unchanged.
struct TrackItem {
    std::string url;
    std::string id;
    std::string title;
    std::string artist;
    std::string album;
    std::string artwork;
    friend bool operator==(const TrackItem&, const TrackItem&) = default;
};

// Reads an object with the six members or an array of six strings.
// Throws std::invalid_argument with the reason ("missing field `url`", ...).
TrackItem read_track_item(const json& value);
// The reader for a list argument ("tracks").
std::vector<TrackItem> read_track_list(const json& value);
json write_track_item(const TrackItem& track);

// What the engine knows about a source it queued behind the current one.
struct QueuedTrack {
    std::optional<Duration> duration;
    bool seekable = false;
};

// The player's record; reached only through AudioPlayerState's lock.
struct PlayerRecord {
    std::vector<TrackItem> playlist;
    std::shared_ptr<OutputStream> output_stream;
    Duration paused_elapsed;
    std::optional<Duration> current_duration;
    std::optional<Instant> start_time;
    std::optional<Duration> next_duration;
    std::shared_ptr<OutputPlayer> output_player;
    std::uint64_t current_index = 0;
    std::uint64_t queued_count = 0;
    float db = 0.0f;
    float normalized = 1.0f;
    bool is_paused = false;
    bool is_seekable = false;

    // Raised by every command that replaces what sounds (AudioPlayerState::raise_generation,
    // which also stops the downloads of older loads); a load that finds it moved on since it
    // began drops its source. Changed under the lock; atomic so that it can be read without.
    std::atomic<std::uint64_t> generation{0};
    // The generation whose tracks the output holds. Until a replacement lands there, what ends
    // in the output belongs to a list given up, not to the current one.
    std::uint64_t output_generation = 0;
    // The sources behind the sounding one, in queue order (next_duration is the last's).
    std::deque<QueuedTrack> queued;
    // Why the queueing after an advance on the advance thread failed: the next poll fails with it.
    std::optional<std::string> advance_failure;
};

struct PoisonedLock : std::runtime_error {
    PoisonedLock() : std::runtime_error(poisoned_text) {}
};

class AudioPlayerState;

// The downloads of loads under way, so that a newer load or the player's end stops them at
// once rather than when they would have finished.
class LoadCancels {
  public:
    using Signal = std::shared_ptr<support::curl::StopSignal>;
    // A load for `generation` begins: the signal that stops its download. It is stopped at once
    // when that generation is already past or the player is closing.
    Signal enter(std::uint64_t generation);
    // The load is done (its source handed over or dropped): nothing stops it from here on.
    void leave(const Signal& signal);
    // Stops every load older than `generation`.
    void supersede(std::uint64_t generation);
    // Stops every load, now and later.
    void close();

  private:
    std::mutex mutex_;
    bool closed_ = false;
    std::uint64_t floor_ = 0;
    std::vector<std::pair<std::uint64_t, Signal>> loads_;
};

// Runs loads on threads of the player's own. A load waits on the network while a remote track
// opens; the player's end stops those downloads and joins these threads, where the run time's
// shutdown would wait for every job of its pools to finish by itself.
class LoadRunner {
  public:
    ~LoadRunner() { join_all(); }
    void run(std::function<void()> job);
    // Waits for every job; jobs handed over later run on the caller's thread.
    void join_all();

  private:
    struct Job {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex_;
    bool closed_ = false;
    std::list<Job> jobs_;
};

// Runs the track-advance work that the output layer asks for when a source ends, on a thread of
// the player's own, so the output thread never waits on the lock or on a load.
class AdvanceWorker {
  public:
    explicit AdvanceWorker(AudioPlayerState& state) : state_(state) {}
    // What runs on the worker's thread for each notification (the engine's handling of a
    // source's end, set before the output opens); its failures wait in the record for the
    // next poll.
    void set_work(std::function<void(AudioPlayerState&)> work);
    ~AdvanceWorker() { stop(); }
    // Called by the output thread: returns at once.
    void notify();
    void stop();

  private:
    void run();
    AudioPlayerState& state_;
    std::function<void(AudioPlayerState&)> work_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool pending_ = false;
    bool quit_ = false;
    bool started_ = false;
    std::thread thread_;
};

// The native player's one shared state: one lock around one record, with a poison mark.
class AudioPlayerState {
  public:
    // `open_device` opens the output device on first use (the system default by default);
    // `limits` hold for every remote track.
    explicit AudioPlayerState(DeviceOpener open_device = default_device_opener(),
                              FetchLimits limits = {});
    ~AudioPlayerState();
    AudioPlayerState(const AudioPlayerState&) = delete;
    AudioPlayerState& operator=(const AudioPlayerState&) = delete;

    // Access to the record while held. An exception that leaves a scope while the lock is
    // still held marks the lock poisoned for good.
    class Lock {
      public:
        PlayerRecord* operator->() const { return &state_->record_; }
        PlayerRecord& operator*() const { return state_->record_; }
        // Releases early, so that a failure can be thrown without poisoning.
        void unlock();
        ~Lock();
        Lock(Lock&& other) noexcept;
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        friend class AudioPlayerState;
        explicit Lock(AudioPlayerState& state);
        AudioPlayerState* state_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    // Throws PoisonedLock once any holder failed.
    Lock lock();
    bool poisoned() const;

    const DeviceOpener& device_opener() const { return open_device_; }
    // Held while the output device opens, which happens without the state's lock.
    std::mutex& output_opening() { return opening_; }
    AdvanceWorker& advance_worker() { return advance_; }
    const FetchLimits& fetch_limits() const { return limits_; }
    LoadCancels& loads() { return loads_; }
    // Raises the generation (the lock held through `rec`) and stops the downloads of the loads
    // it leaves behind. Answers the new generation.
    std::uint64_t raise_generation(PlayerRecord& rec);
    // Runs a load (a start, a queueing) off the calling thread.
    void run_load(std::function<void()> job) { runner_.run(std::move(job)); }

  private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    std::mutex opening_;
    DeviceOpener open_device_;
    FetchLimits limits_;
    LoadCancels loads_;
    LoadRunner runner_;
    AdvanceWorker advance_;
    PlayerRecord record_;
};

}  // namespace zelvic::player
