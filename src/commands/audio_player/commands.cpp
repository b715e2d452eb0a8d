/*
 * Connects the player's commands to the shared AudioPlayerState. Handlers decode their arguments,
 * touch the record under the state's lock and let go of it before they answer. Opening a track is
 * slow, so that part goes to a load thread, which then sends the reply. The generation read or
 * raised under the lock travels with that work; once a later start or a stop has raised it, the
 * engine drops the older result. The two polling commands, for position and current track, also
 * notice that the output has moved to another track and carry out the follow-up.
 */
#include "commands/audio_player/commands.hpp"

#include "commands/audio_player/engine.hpp"
#include "platform/decode.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace zelvic::player {

using platform::Call;
using platform::Command;
using platform::Runs;

json f32_json(float value) {
    if (!std::isfinite(value)) return nullptr;
    char text[64] = {};
    // Gives the shortest text that reads back as the same float: 0.1f becomes "0.1", while
    // widening it straight to double would print 0.10000000149011612. The last byte of the buffer
    // is kept for the terminator that strtod needs.
    const auto result = std::to_chars(text, text + sizeof text - 1, value);
    *result.ptr = '\0';
    // The double nearest the shortest text of the float prints back as that text.
    return json(std::strtod(text, nullptr));
}

namespace {

using State = std::shared_ptr<AudioPlayerState>;

// Handed to the output player's seek, which runs with the state's lock held, so a larger value can
// also hold up others who need the lock.
constexpr auto seek_timeout = std::chrono::seconds(5);

Instant now() {
    return std::chrono::steady_clock::now();
}

// Answers the call from a load thread of the player once `work` is done, so the strand moves on
// while a track is opened. The work holds the state by reference: the state joins its load
// threads before it goes.
void answer_later(const State& state, Call& call, std::function<json()> work) {
    // Copied because the work may run after the handler has returned and its Call is gone.
    auto resolver = call.resolver;
    state->run_load([resolver, work = std::move(work)] {
        try {
            // A superseded load does not throw out of the engine, so the older call resolves
            // normally instead of reporting an error.
            resolver.resolve(work());
        } catch (const std::exception& e) {
            resolver.reject(e.what());
        } catch (...) {
            resolver.reject("player task failed");
        }
    });
}

// Holds copies, so a load thread can use the tracks without the lock and whatever happens to the
// playlist meanwhile.
struct Picked {
    std::optional<TrackItem> current;
    std::optional<TrackItem> next;
    std::uint64_t generation = 0;
};

// The track at `index` and the one after it; under the lock. Raises the generation: whatever
// is still loading for an earlier start is stopped, or dropped when it arrives.
Picked pick_at(AudioPlayerState& state, PlayerRecord& rec, std::uint64_t index) {
    Picked picked;
    const std::uint64_t size = rec.playlist.size();
    if (index < size) picked.current = rec.playlist[index];
    // Testing for an empty list first keeps the unsigned size - 1 from wrapping round. With 3
    // tracks, index 1 has entry 2 as its next, index 2 has no next, and index 3 has neither a
    // current nor a next track.
    if (size > 0 && index < size - 1) picked.next = rec.playlist[index + 1];
    picked.generation = state.raise_generation(rec);
    return picked;
}

// A queueing after an advance that failed with nobody waiting: this poll reports it.
void report_advance_failure(AudioPlayerState::Lock& rec) {
    if (!rec->advance_failure) return;
    // Taken and cleared under the lock, so a failure is reported by one poll and does not repeat
    // in the following ones.
    const std::string why = std::move(*rec->advance_failure);
    rec->advance_failure.reset();
    // Released before the throw, because an exception that unwinds through a held lock would mark
    // it poisoned.
    rec.unlock();
    throw PlayerError(why);
}

// Needs the lock. paused_elapsed is the position when the clock last started, and start_time adds
// what has passed since: paused at 12 s and resumed 3 s ago gives 15 s.
Duration position_of(const PlayerRecord& rec) {
    Duration position = rec.paused_elapsed;
    if (!rec.is_paused && rec.start_time)
        position = position + Duration::from_chrono(now() - *rec.start_time);
    return position;
}

// Replies after an advance's follow-up when there is one (off the strand), else at once.
void reply_after(Call& call, const State& state, AdvanceWork work, json reply) {
    // Without follow-up work there is nothing slow to wait for, and no load thread is needed.
    if (!work.any()) {
        call.resolver.resolve(std::move(reply));
        return;
    }
    answer_later(state, call,
                 [self = state.get(), work = std::move(work), reply = std::move(reply)] {
                     // If the follow-up fails, the caller gets that error in place of the reply
                     // prepared earlier.
                     follow_advance(*self, work);
                     return reply;
                 });
}

// Each handler keeps a shared_ptr, so the state outlives the handlers. Work for load threads gets
// a raw pointer instead: if it held the last shared_ptr, the state would be destroyed on its own
// load thread and would have to join the thread it is running on.
void register_with(platform::CommandTable& table, const State& state) {
    auto set = [&](Command command, std::function<void(Call&)> handler) {
        table.set(command, Runs::player, std::move(handler));
    };

    set(Command::load, [state](Call& call) {
        const std::string path = platform::decode_string(call, "path");
        const std::string id = platform::decode_string(call, "id");
        std::uint64_t generation = 0;
        {
            auto rec = state->lock();
            // Raised here and not on the load thread, so that generations follow the order of the
            // calls, whichever load thread gets going first.
            generation = state->raise_generation(*rec);
        }
        answer_later(state, call, [self = state.get(), path, id, generation] {
            play_track_now(*self, path, id, PlayOptions{false, generation});
            return json(nullptr);
        });
    });

    set(Command::load_next, [state](Call& call) {
        const std::string path = platform::decode_string(call, "path");
        const std::string id = platform::decode_string(call, "id");
        // Read but not raised: queueing belongs to the present start and must not cancel it. If a
        // newer start comes before the track is open, the queueing is dropped.
        const std::uint64_t generation = state->lock()->generation;
        answer_later(state, call, [self = state.get(), path, id, generation] {
            queue_next_track(*self, path, id, generation);
            return json(nullptr);
        });
    });

    set(Command::play, [state](Call& call) {
        {
            auto rec = state->lock();
            // A repeated play must leave the clock alone. After 30 s of sound from the beginning,
            // resetting start_time would throw the reported position back to 0.
            if (rec->is_paused) {
                if (rec->output_player) rec->output_player->resume();
                rec->is_paused = false;
                rec->start_time = now();
            }
        }
        call.resolver.resolve(nullptr);
    });

    set(Command::pause, [state](Call& call) {
        pause_playback(*state);
        call.resolver.resolve(nullptr);
    });

    set(Command::stop, [state](Call& call) {
        stop_playback(*state);
        call.resolver.resolve(nullptr);
    });

    set(Command::seek, [state](Call& call) {
        const double position = platform::decode_f64(call, "position");
        {
            auto rec = state->lock();
            if (!rec->is_seekable) {
                rec.unlock();
                throw PlayerError("Seeking is not supported for this audio source");
            }
            Duration target;
            try {
                // Converted before anything changes, so a negative, NaN or too large position
                // leaves both the output and the clock as they were.
                target = duration_from_secs_f64(position);
            } catch (const DurationError& e) {
                rec.unlock();
                throw PlayerError(e.what());
            }
            if (rec->output_player) {
                try {
                    // The output seeks first; when it refuses, the record still holds the old
                    // position.
                    rec->output_player->seek(target.to_chrono(), seek_timeout);
                } catch (const SeekRefused& e) {
                    rec.unlock();
                    throw PlayerError(std::string("Seek failed: ") + e.what());
                }
            }
            rec->paused_elapsed = target;
            // While paused the clock stays off and the position rests at the target. Otherwise it
            // restarts from there: two seconds after a seek to 90 s, the position is 92 s.
            rec->start_time = rec->is_paused ? std::nullopt : std::optional<Instant>(now());
        }
        call.resolver.resolve(nullptr);
    });

    set(Command::set_volume, [state](Call& call) {
        const float volume = platform::decode_f32(call, "volume");
        {
            auto rec = state->lock();
            // The command counts in percent and the output in a factor, so 50 becomes 0.5.
            if (rec->output_player) rec->output_player->set_volume(volume / 100.0f);
        }
        call.resolver.resolve(nullptr);
    });

    set(Command::get_volume, [state](Call& call) {
        // The answer as long as no output player exists.
        float volume = 100.0f;
        {
            auto rec = state->lock();
            if (rec->output_player) volume = rec->output_player->volume() * 100.0f;
        }
        call.resolver.resolve(json{{"volume", f32_json(volume)}});
    });

    set(Command::get_amplify_settings, [state](Call& call) {
        float db = 0;
        float normalized = 0;
        {
            auto rec = state->lock();
            db = rec->db;
            normalized = rec->normalized;
        }
        call.resolver.resolve(json{{"db", f32_json(db)}, {"normalized", f32_json(normalized)}});
    });

    set(Command::set_amplify_settings, [state](Call& call) {
        const float db = platform::decode_f32(call, "db");
        const float normalized = platform::decode_f32(call, "normalized");
        {
            auto rec = state->lock();
            // The engine reads both values when it begins to load a track, so a change applies to
            // later loads and not to the track already open.
            rec->db = std::clamp(db, -40.0f, 40.0f);
            rec->normalized = std::clamp(normalized, 0.0f, 1.0f);
        }
        call.resolver.resolve(nullptr);
    });

    set(Command::set_playlist, [state](Call& call) {
        auto tracks = platform::decode_arg(call, "tracks", read_track_list);
        const std::uint64_t index = platform::decode_u64(call, "index");
        const bool auto_play = platform::decode_bool(call, "autoPlay");
        Picked picked;
        {
            auto rec = state->lock();
            // List, index and generation change under one lock. Until the new first track has
            // started, output_generation differs from the raised generation, which keeps track
            // ends of the old list from moving the new index.
            rec->playlist = std::move(tracks);
            rec->current_index = index;
            picked = pick_at(*state, *rec, index);
        }
        // An empty list or an index past its end leaves nothing to start, so the old list's sound
        // is stopped too.
        if (!picked.current) {
            stop_playback(*state);
            call.resolver.resolve(nullptr);
            return;
        }
        answer_later(state, call, [self = state.get(), picked, auto_play] {
            play_track_now(*self, picked.current->url, picked.current->id,
                           PlayOptions{!auto_play, picked.generation});
            // Reached only if the start did not throw. It carries the same generation, so a newer
            // start also cancels this queueing.
            if (picked.next)
                queue_next_track(*self, picked.next->url, picked.next->id, picked.generation);
            return json(nullptr);
        });
    });

    set(Command::add_to_playlist, [state](Call& call) {
        auto tracks = platform::decode_arg(call, "tracks", read_track_list);
        std::optional<TrackItem> next;
        std::uint64_t generation = 0;
        {
            auto rec = state->lock();
            const std::uint64_t before = rec->playlist.size();
            const std::uint64_t i = rec->current_index;
            rec->playlist.insert(rec->playlist.end(), std::make_move_iterator(tracks.begin()),
                                 std::make_move_iterator(tracks.end()));
            const std::uint64_t after = rec->playlist.size();
            // The position after the current one has just come into the list. It is queued
            // only behind a track that sounds: on an idle player it would sound at once
            // while the index still names the entry before it.
            const bool newly_there = (before == 0 || i >= before - 1) && after > 0 && i < after - 1;
            // With 3 entries, index 2 and 2 added, entry 3 is new and gets queued. At index 1,
            // entry 2 was there before, so nothing is queued a second time.
            if (newly_there && rec->queued_count > 0) next = rec->playlist[i + 1];
            generation = rec->generation;
        }
        if (!next) {
            call.resolver.resolve(nullptr);
            return;
        }
        answer_later(state, call, [self = state.get(), next, generation] {
            queue_next_track(*self, next->url, next->id, generation);
            return json(nullptr);
        });
    });

    set(Command::seek_index, [state](Call& call) {
        const std::uint64_t index = platform::decode_u64(call, "index");
        Picked picked;
        {
            auto rec = state->lock();
            // Checked before the index or generation changes, so a refused jump leaves the present
            // track playing.
            if (index >= rec->playlist.size()) {
                rec.unlock();
                throw PlayerError("Index out of bounds");
            }
            rec->current_index = index;
            picked = pick_at(*state, *rec, index);
        }
        answer_later(state, call, [self = state.get(), picked] {
            // current is certain to be set: the index was checked under the same lock that picked
            // it.
            play_track_now(*self, picked.current->url, picked.current->id,
                           PlayOptions{false, picked.generation});
            if (picked.next)
                queue_next_track(*self, picked.next->url, picked.next->id, picked.generation);
            return json(nullptr);
        });
    });

    set(Command::get_playlist, [state](Call& call) {
        std::vector<TrackItem> copy;
        {
            auto rec = state->lock();
            // Copied so that the JSON is built without holding the lock.
            copy = rec->playlist;
        }
        json tracks = json::array();
        for (const auto& t : copy) tracks.push_back(write_track_item(t));
        call.resolver.resolve(json{{"tracks", std::move(tracks)}});
    });

    set(Command::get_position, [state](Call& call) {
        AdvanceWork work;
        Duration position;
        Duration duration;
        {
            auto rec = state->lock();
            report_advance_failure(rec);
            // Must come before the position and duration are read: an advance resets the clock and
            // swaps the duration, and the reply should describe the track that sounds now.
            work = detect_track_advance(*state, *rec);
            position = position_of(*rec);
            // An unknown duration is reported as 0.
            duration = rec->current_duration.value_or(Duration{});
        }
        reply_after(
            call, state, std::move(work),
            json{{"position", position.as_secs_f64()}, {"duration", duration.as_secs_f64()}});
    });

    set(Command::get_current_track, [state](Call& call) {
        AdvanceWork work;
        std::optional<TrackItem> track;
        std::int64_t index = -1;
        {
            auto rec = state->lock();
            report_advance_failure(rec);
            work = detect_track_advance(*state, *rec);
            // The index can run past the list once its last track has ended; the reply then has
            // index -1 and no "track".
            if (rec->current_index < rec->playlist.size()) {
                track = rec->playlist[rec->current_index];
                index = static_cast<std::int64_t>(rec->current_index);
            }
        }
        json reply = json::object();
        if (track) reply["track"] = write_track_item(*track);
        reply["index"] = static_cast<std::int32_t>(index);
        reply_after(call, state, std::move(work), std::move(reply));
    });
}

}  // namespace

void register_commands(platform::CommandTable& table, std::shared_ptr<AudioPlayerState> state) {
    register_with(table, state);
}

}  // namespace zelvic::player
