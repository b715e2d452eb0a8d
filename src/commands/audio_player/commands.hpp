#pragma once

#include "app/dispatch_command.hpp"
#include "commands/audio_player/state.hpp"

#include <memory>

namespace zelvic::player {

// The sixteen player commands, on the player strand. Work that waits for a track to be fetched
// and opened goes on the calling host's blocking pool, and the call is answered from there.
void register_commands(app::CommandTable& table, std::shared_ptr<AudioPlayerState> state);

// The same with a fixed run time (for running without a host).
void register_commands(app::CommandTable& table, std::shared_ptr<AudioPlayerState> state,
                       platform::Runtime& runtime);

// A 32-bit float as a reply number: its shortest decimal form, null when not finite.
json f32_json(float value);

}  // namespace zelvic::player
