/*
 * Converts tracks to and from JSON and supplies the locking, load threads and advance thread
 * around the player's shared record. A command raises the generation under the state's lock, which
 * also stops the downloads of older loads. Loads run on threads of their own, while a source's end
 * wakes one worker that runs the work set for it. The cancel list, the load runner and the worker
 * each have their own mutex, apart from the record's. Teardown goes in a fixed order: cancel
 * downloads, join loads, stop the worker.
 */
#include "commands/audio_player/state.hpp"

#include "platform/decode.hpp"
#include "support/console.hpp"

#include <algorithm>

namespace zelvic::player {
namespace {

// Same order as the pointers in member(): an index stands for one field in both, and for the
// element's place in the array form.
constexpr const char* member_names[6] = {"url", "id", "title", "artist", "album", "artwork"};

std::string* member(TrackItem& t, int i) {
    std::string* members[6] = {&t.url, &t.id, &t.title, &t.artist, &t.album, &t.artwork};
    return members[i];
}

}  // namespace

// In an object, the first absent name in member_names order is the one reported. In an array, the
// strings are read before the length is checked, so a wrongly typed element among the first six is
// reported ahead of a wrong count.
TrackItem read_track_item(const json& value) {
    TrackItem track;
    if (value.is_object()) {
        bool found[6] = {};
        // Members are read as they come; unknown keys are skipped with their values.
        for (const auto& [key, v] : value.items()) {
            for (int i = 0; i < 6; ++i) {
                if (key != member_names[i]) continue;
                *member(track, i) = platform::read_string(v);
                found[i] = true;
            }
        }
        for (int i = 0; i < 6; ++i)
            if (!found[i])
                throw std::invalid_argument(std::string("missing field `") + member_names[i] + "`");
        return track;
    }
    if (value.is_array()) {
        const std::size_t n = value.size();
        for (std::size_t i = 0; i < n && i < 6; ++i)
            *member(track, static_cast<int>(i)) = platform::read_string(value[i]);
        if (n < 6)
            throw std::invalid_argument("invalid length " + std::to_string(n) +
                                        ", expected struct TrackItem with 6 elements");
        if (n > 6)
            throw std::invalid_argument("invalid length " + std::to_string(n) +
                                        ", expected fewer elements in array");
        return track;
    }
    throw std::invalid_argument(platform::type_mismatch(value, "struct TrackItem"));
}

std::vector<TrackItem> read_track_list(const json& value) {
    if (!value.is_array())
        throw std::invalid_argument(platform::type_mismatch(value, "a sequence"));
    std::vector<TrackItem> tracks;
    tracks.reserve(value.size());
    for (const auto& element : value) tracks.push_back(read_track_item(element));
    return tracks;
}

json write_track_item(const TrackItem& t) {
    return json{{"url", t.url},       {"id", t.id},       {"title", t.title},
                {"artist", t.artist}, {"album", t.album}, {"artwork", t.artwork}};
}

// ---- lock ----

AudioPlayerState::AudioPlayerState(DeviceOpener open_device, FetchLimits limits)
    : open_device_(std::move(open_device)), limits_(std::move(limits)), advance_(*this) {}

// Closing first keeps join_all() from waiting out a download. A load handed over by the advance
// work after join_all() runs on the worker's own thread, so stop() waits for it too.
AudioPlayerState::~AudioPlayerState() {
    // Downloads under way are stopped, not waited for; the loads and the advance thread work on
    // the record: both end before the record goes, and with it the output.
    loads_.close();
    runner_.join_all();
    advance_.stop();
}

std::uint64_t AudioPlayerState::raise_generation(PlayerRecord& rec) {
    const std::uint64_t generation = ++rec.generation;
    loads_.supersede(generation);
    return generation;
}

// ---- loads ----

LoadCancels::Signal LoadCancels::enter(std::uint64_t generation) {
    auto signal = std::make_shared<support::curl::StopSignal>();
    {
        std::lock_guard lock(mutex_);
        // Check and registration share one hold of the mutex, so no supersede() or close() can
        // slip between them and miss this load. With floor_ at 5, generation 4 gets a stopped
        // signal and 5 is registered.
        if (!closed_ && generation >= floor_) {
            loads_.emplace_back(generation, signal);
            return signal;
        }
    }
    signal->stop();
    return signal;
}

// Finds nothing when supersede() or close() has already taken the signal out; that is no error.
void LoadCancels::leave(const Signal& signal) {
    std::lock_guard lock(mutex_);
    for (auto it = loads_.begin(); it != loads_.end(); ++it) {
        if (it->second == signal) {
            loads_.erase(it);
            return;
        }
    }
}

void LoadCancels::supersede(std::uint64_t generation) {
    std::vector<Signal> stopped;
    {
        std::lock_guard lock(mutex_);
        // The floor never goes down, even if calls arrive out of order.
        floor_ = std::max(floor_, generation);
        for (auto it = loads_.begin(); it != loads_.end();) {
            if (it->first < generation) {
                stopped.push_back(std::move(it->second));
                it = loads_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Signals are stopped after the mutex is released, so enter() and leave() do not wait on it.
    for (auto& signal : stopped) signal->stop();
}

void LoadCancels::close() {
    std::vector<std::pair<std::uint64_t, Signal>> stopped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        stopped.swap(loads_);
    }
    for (auto& [generation, signal] : stopped) signal->stop();
}

// Each call also reaps the threads of jobs that have finished, so they do not pile up until the
// end.
void LoadRunner::run(std::function<void()> job) {
    std::list<Job> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = jobs_.begin(); it != jobs_.end();) {
            // Taken before the splice, which moves the node into the other list and would lead the
            // loop there.
            auto next = std::next(it);
            if (*it->done) finished.splice(finished.end(), jobs_, it);
            it = next;
        }
        if (!closed_) {
            auto done = std::make_shared<std::atomic<bool>>(false);
            jobs_.push_back(Job{std::thread([job = std::move(job), done] {
                                    try {
                                        job();
                                    } catch (const std::exception& e) {
                                        support::print_error_line(std::string("Player: ") +
                                                                  e.what());
                                    } catch (...) {
                                        support::print_error_line("Player: a load failed");
                                    }
                                    *done = true;
                                }),
                                done});
            // A moved-from std::function has no specified state; the explicit null tells the last
            // line that the job was handed to a thread.
            job = nullptr;
        }
    }
    for (auto& j : finished) j.thread.join();
    if (job) job();
}

// Closing and emptying the list in one step means no thread can be added that nobody joins. A
// second call, as from the destructor, finds an empty list.
void LoadRunner::join_all() {
    std::list<Job> all;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        all.swap(jobs_);
    }
    for (auto& j : all)
        if (j.thread.joinable()) j.thread.join();
}

// The count of exceptions in flight is the baseline for the destructor. A lock taken during
// unwinding starts at 1 and does not poison if it still sees 1; one taken at 0 and left at 1 does.
AudioPlayerState::Lock::Lock(AudioPlayerState& state)
    : state_(&state), lock_(state.mutex_), exceptions_(std::uncaught_exceptions()) {}

AudioPlayerState::Lock::Lock(Lock&& other) noexcept
    : state_(other.state_), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}

void AudioPlayerState::Lock::unlock() {
    if (lock_.owns_lock()) lock_.unlock();
}

// The body runs before lock_ releases the mutex, so the next holder is sure to see the mark.
AudioPlayerState::Lock::~Lock() {
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) state_->poisoned_ = true;
}

AudioPlayerState::Lock AudioPlayerState::lock() {
    Lock held(*this);
    // Checked once the mutex is held, so a caller that was waiting while the holder failed is
    // refused as well.
    if (poisoned_) {
        held.unlock();
        throw PoisonedLock();
    }
    return held;
}

bool AudioPlayerState::poisoned() const {
    return poisoned_;
}

// ---- advance worker ----

void AdvanceWorker::set_work(std::function<void(AudioPlayerState&)> work) {
    std::lock_guard lock(mutex_);
    work_ = std::move(work);
}

void AdvanceWorker::notify() {
    std::lock_guard lock(mutex_);
    if (quit_) return;
    // A flag, not a count: several notifications during one run lead to a single further run, so
    // the work must cope with more than one ended source.
    pending_ = true;
    if (!started_) {
        started_ = true;
        thread_ = std::thread([this] { run(); });
    }
    cv_.notify_one();
}

void AdvanceWorker::stop() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void AdvanceWorker::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        cv_.wait(lock, [&] { return pending_ || quit_; });
        if (quit_) return;
        // Cleared before the work starts, so a notification that arrives meanwhile causes another
        // pass instead of being lost.
        pending_ = false;
        // A copy, so set_work() can replace the function while this one runs with the mutex
        // released.
        const auto work = work_;
        lock.unlock();
        try {
            if (work) work(state_);
        } catch (const PoisonedLock&) {
        } catch (const std::exception& e) {
            // Nobody waits for this work: the page learns of it from its next poll.
            support::print_error_line(std::string("Player: ") + e.what());
            // If the work failed while holding the state's lock, that lock is now poisoned and
            // lock() throws here; the exception must not leave the thread.
            try {
                state_.lock()->advance_failure = e.what();
            } catch (const std::exception&) {
            }
        } catch (...) {
            support::print_error_line("Player: the advance failed");
        }
        lock.lock();
    }
}

}  // namespace zelvic::player
