#pragma once

// Turning a track's location into a playable source: remote tracks are fetched whole over
// HTTP, then the bytes or the local file are opened with FFmpeg, the seek test is made and the
// two gain stages are built in.

#include "commands/audio_player/duration.hpp"
#include "commands/audio_player/output.hpp"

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

using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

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
    // Asked while the transfer runs: true ends it with LoadSuperseded.
    std::function<bool()> superseded;
};

// The whole body of a remote track, or nothing for a local path. Only http and https are
// spoken. Throws PlayerError ("Network error: ...", "Download error: ...") or LoadSuperseded.
std::optional<Bytes> fetch_track_bytes(const std::string& location, const FetchLimits& limits = {});

struct OpenedTrack {
    std::optional<Duration> duration;
    std::unique_ptr<SampleSource> source;
    bool seekable = false;
};

// Opens the fetched bytes, or the file at `location` when there are none.
// Throws PlayerError ("File error: ...", "Decode error: ...").
OpenedTrack open_track_source(Bytes bytes, const std::string& location, float db, float normalized);

}  // namespace zelvic::player
