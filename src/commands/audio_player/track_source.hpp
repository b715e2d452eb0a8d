#pragma once

// Turning a track's location into a playable source: a local file, or a remote track that
// streams over HTTP while it plays, opened with FFmpeg; the seek test is made and the two gain
// stages are built in.

#include "commands/audio_player/duration.hpp"
#include "commands/audio_player/output.hpp"
#include "support/curl/range_reader.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zelvic::player {

// A failure with the text the page receives ("File error: ...", "Decode error: ...").
struct PlayerError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// True when the location names a remote track: its first four bytes are "http".
bool is_remote(std::string_view location);

// A load given up because something newer took its place.
struct LoadSuperseded : std::runtime_error {
    LoadSuperseded() : std::runtime_error("superseded") {}
};

struct FetchLimits {
    long connect_timeout_ms = 10'000;
    // A transfer slower than one byte per second for this long is given up.
    long stall_timeout_s = 30;
    std::uint64_t max_bytes = 2ull << 30;
    // Ends the transfer from another thread at once (a newer load took over, the player
    // closes): the open then throws LoadSuperseded.
    std::shared_ptr<support::curl::StopSignal> stop;
};

struct OpenedTrack {
    std::optional<Duration> duration;
    std::unique_ptr<SampleSource> source;
    bool seekable = false;
};

// Opens the file at `location`, or the remote track it names. A remote track is read while it
// downloads (only http and https are spoken): decoding starts with its first bytes, the rest
// arrives ahead of playback on a thread of its own, and a seek far ahead asks the server for
// that part when it takes byte ranges. Throws PlayerError ("Network error: ...", "Download
// error: ...", "File error: ...", "Decode error: ...") or LoadSuperseded.
OpenedTrack open_track_source(const std::string& location, float db, float normalized,
                              const FetchLimits& limits = {});

}  // namespace zelvic::player
