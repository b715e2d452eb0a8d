#include "commands/audio_player/engine.hpp"

#include <limits>

namespace zelvic::player {
namespace {

Instant now() {
    return std::chrono::steady_clock::now();
}

std::optional<Duration> queued_duration(const PlayerRecord& rec) {
    if (rec.queued.empty()) return std::nullopt;
    return rec.queued.back().duration;
}

}  // namespace

OpenedTrack load_track(const std::string& location, float db, float normalized,
                       const FetchLimits& limits) {
    try {
        if (limits.stop && limits.stop->stopped()) throw LoadSuperseded();
        return open_track_source(location, db, normalized, limits);
    } catch (const PlayerError&) {
        throw;
    } catch (const LoadSuperseded&) {
        throw;
    } catch (const std::exception& e) {
        throw PlayerError(std::string("Join error: ") + e.what());
    }
}

std::optional<std::string> ensure_output_sink(AudioPlayerState& state) {
    std::lock_guard opening(state.output_opening());
    if (state.lock()->output_player) return std::nullopt;
    std::shared_ptr<OutputStream> stream;
    try {
        AdvanceWorker& worker = state.advance_worker();
        worker.set_work(&handle_source_end);
        stream = OutputStream::open(state.device_opener(), [&worker] { worker.notify(); });
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    auto rec = state.lock();
    rec->output_player = stream->player();
    rec->output_stream = std::move(stream);
    return std::nullopt;
}

namespace {

// What a start and a queueing share: the gains copied under the lock, the track loaded without
// it, then the lock taken again with the output open. Nothing when something newer came first.
struct Ready {
    OpenedTrack track;
    AudioPlayerState::Lock rec;
};

template <class Generation>
std::optional<Ready> load_and_lock(AudioPlayerState& state, const std::string& location,
                                   Generation generation_of) {
    float db = 0;
    float normalized = 1;
    std::uint64_t generation = 0;
    {
        auto rec = state.lock();
        db = rec->db;
        normalized = rec->normalized;
        generation = generation_of(*rec);
    }
    OpenedTrack track;
    {
        // Until the track is open, a newer load or the player's end stops its download.
        FetchLimits limits = state.fetch_limits();
        limits.stop = state.loads().enter(generation);
        struct Leave {
            LoadCancels& loads;
            const LoadCancels::Signal& signal;
            ~Leave() { loads.leave(signal); }
        } leave{state.loads(), limits.stop};
        try {
            track = load_track(location, db, normalized, limits);
        } catch (const LoadSuperseded&) {
            return std::nullopt;
        }
    }
    if (state.lock()->generation != generation) return std::nullopt;
    if (auto failure = ensure_output_sink(state)) throw PlayerError(*failure);
    auto rec = state.lock();
    if (rec->generation != generation) return std::nullopt;
    return Ready{std::move(track), std::move(rec)};
}

// Hands the source to the output player with the lock held. A failure there (a format the
// output cannot convert) becomes the call's text with the lock released, so it never marks
// the lock poisoned; what sounded goes on.
template <class Step>
void on_output(AudioPlayerState::Lock& rec, Step step) {
    try {
        step();
    } catch (const std::exception& e) {
        rec.unlock();
        throw PlayerError(std::string("Decode error: ") + e.what());
    }
}

// A start that failed leaves what sounds playing, and it then counts as the current list's.
void keep_what_sounds(AudioPlayerState& state, std::uint64_t generation) {
    auto rec = state.lock();
    if (generation != 0 && rec->generation == generation) rec->output_generation = generation;
}

}  // namespace

void play_track_now(AudioPlayerState& state, const std::string& location, const std::string&,
                    PlayOptions options) {
    std::uint64_t generation = 0;
    try {
        auto ready = load_and_lock(state, location, [&](PlayerRecord& rec) {
            generation = options.generation ? *options.generation : state.raise_generation(rec);
            return generation;
        });
        if (!ready) return;
        auto& [track, rec] = *ready;
        on_output(rec,
                  [&] { rec->output_player->replace(std::move(track.source), options.paused); });
        rec->output_generation = generation;
        rec->current_duration = track.duration;
        rec->paused_elapsed = {};
        rec->start_time = options.paused ? std::nullopt : std::optional<Instant>(now());
        rec->is_paused = options.paused;
        rec->is_seekable = track.seekable;
        rec->next_duration.reset();
        rec->queued.clear();
        rec->queued_count = 1;
        rec->advance_failure.reset();  // it concerned what played before
    } catch (...) {
        // The lock is released by now: every failure above lets go of it before it is thrown.
        keep_what_sounds(state, generation);
        throw;
    }
}

void queue_next_track(AudioPlayerState& state, const std::string& location, const std::string&,
                      std::optional<std::uint64_t> generation) {
    auto ready = load_and_lock(state, location, [&](PlayerRecord& rec) {
        return generation ? *generation : rec.generation.load();
    });
    if (!ready) return;
    auto& [track, rec] = *ready;
    const std::size_t before = rec->output_player->length();
    on_output(rec, [&] { rec->output_player->append(std::move(track.source)); });
    // On an empty player the source sounds at once: it is not waiting behind anything.
    if (before > 0) rec->queued.push_back(QueuedTrack{track.duration, track.seekable});
    rec->next_duration = track.duration;
    rec->queued_count = rec->output_player->length();
}

void pause_playback(AudioPlayerState& state) {
    auto rec = state.lock();
    if (rec->is_paused) return;
    if (rec->output_player) rec->output_player->pause();
    rec->is_paused = true;
    if (rec->start_time)
        rec->paused_elapsed = rec->paused_elapsed + Duration::from_chrono(now() - *rec->start_time);
    rec->start_time.reset();
}

void stop_playback(AudioPlayerState& state) {
    auto rec = state.lock();
    rec->output_generation = state.raise_generation(*rec);
    if (rec->output_player) {
        rec->output_player->stop();
        // Nothing is paused once stopped; the next track queued after a stop sounds at once.
        rec->output_player->resume();
    }
    rec->paused_elapsed = {};
    rec->start_time.reset();
    rec->is_paused = false;
    rec->current_duration.reset();
    rec->queued_count = 0;
    rec->queued.clear();
    rec->advance_failure.reset();
}

AdvanceWork detect_track_advance(AudioPlayerState& state, PlayerRecord& rec) {
    AdvanceWork work;
    if (!rec.output_player) return work;
    // A new list's first track is still loading: the old list's track ends do not move its place.
    if (rec.output_generation != rec.generation) return work;
    const std::uint64_t n = rec.output_player->length();
    if (n < rec.queued_count) {
        const std::uint64_t finished = rec.queued_count - n;
        constexpr auto max = std::numeric_limits<std::uint64_t>::max();
        rec.current_index = rec.current_index > max - finished ? max : rec.current_index + finished;
        std::optional<QueuedTrack> now_sounding;
        for (std::uint64_t i = 0; i < finished && !rec.queued.empty(); ++i) {
            now_sounding = rec.queued.front();
            rec.queued.pop_front();
        }
        if (n > 0 && now_sounding) {
            rec.current_duration = now_sounding->duration;
            rec.is_seekable = now_sounding->seekable;
        } else {
            rec.current_duration.reset();
            rec.is_seekable = false;
        }
        rec.next_duration = queued_duration(rec);
        // The clock runs only while something sounds.
        rec.start_time = n > 0 ? std::optional<Instant>(now()) : std::nullopt;
        rec.paused_elapsed = {};
        const std::uint64_t size = rec.playlist.size();
        const std::uint64_t i = rec.current_index;
        if (n > 0) {
            if (size > 0 && i < size - 1) work.queue = rec.playlist[i + 1];
            work.generation = rec.generation;
        } else if (i < size) {
            // Nothing was waiting behind the track that ended: start the one the index names.
            work.start = rec.playlist[i];
            if (i < size - 1) work.queue = rec.playlist[i + 1];
            work.generation = state.raise_generation(rec);
        }
    }
    rec.queued_count = n;
    return work;
}

void follow_advance(AudioPlayerState& state, const AdvanceWork& work) {
    if (work.start)
        play_track_now(state, work.start->url, work.start->id, PlayOptions{false, work.generation});
    if (work.queue) queue_next_track(state, work.queue->url, work.queue->id, work.generation);
}

void handle_source_end(AudioPlayerState& state) {
    AdvanceWork work;
    {
        auto rec = state.lock();
        work = detect_track_advance(state, *rec);
    }
    follow_advance(state, work);
}

}  // namespace zelvic::player
