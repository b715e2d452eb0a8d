#pragma once

namespace zelvic::player {

struct AudioFormat {
    unsigned rate = 0;
    unsigned channels = 0;
    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// What the device stream is opened with; sources of another format are converted to it.
inline constexpr AudioFormat device_format{44100, 2};

}  // namespace zelvic::player
