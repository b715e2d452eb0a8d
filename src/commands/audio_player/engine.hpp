#pragma once

// The playback engine: the operations that start, queue, pause and stop tracks on the output
// player and keep the state's clock and queue bookkeeping in step with it. Failures are thrown
// as PlayerError with the page's text; the lock is never held while a track is fetched or opened.

#include "commands/audio_player/state.hpp"
#include "commands/audio_player/track_source.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zelvic::player {

struct PlayOptions {
    // Start paused: the track is loaded and waits, no sample of it is played.
    bool paused = false;
    // The generation the caller raised; without one, play_track_now raises it itself.
    std::optional<std::uint64_t> generation;
};

// Opens a track; a failure that is not one of the known texts is a "Join error: ".
// Throws LoadSuperseded when `limits.stop` ends it before the track is open.
OpenedTrack load_track(const std::string& location, float db, float normalized,
                       const FetchLimits& limits = {});

// Replaces whatever sounds by the track and starts it. A start or stop that came after this
// one began wins: then this one returns without touching anything.
void play_track_now(AudioPlayerState& state, const std::string& location, const std::string& id,
                    PlayOptions options = {});

// Appends the track behind what the player holds. `generation` is the one the queueing belongs
// to (the current one when absent); if it has moved on by the time the track is open, the
// track is dropped quietly.
void queue_next_track(AudioPlayerState& state, const std::string& location, const std::string& id,
                      std::optional<std::uint64_t> generation = {});

void pause_playback(AudioPlayerState& state);
void stop_playback(AudioPlayerState& state);

// Opens the device and the player the first time; the device's failure text otherwise.
// Called without the lock: a device that is slow to open holds up no other command.
std::optional<std::string> ensure_output_sink(AudioPlayerState& state);

// What an advance leaves to do once the lock is released.
struct AdvanceWork {
    std::optional<TrackItem> start;  // the player ran empty: start this one, then queue `queue`
    std::optional<TrackItem> queue;
    std::uint64_t generation = 0;
    bool any() const { return start || queue; }
};

// Compares the player's length with the count recorded last and moves the index on by the
// sources that finished. Called with the lock held (through `record`).
AdvanceWork detect_track_advance(AudioPlayerState& state, PlayerRecord& record);
void follow_advance(AudioPlayerState& state, const AdvanceWork& work);

// What the advance thread does when the output layer reports that a source ended.
void handle_source_end(AudioPlayerState& state);

}  // namespace zelvic::player
