#pragma once

#include "commands/audio_player/state.hpp"
#include "platform/command_table.hpp"

#include <memory>

namespace zelvic::player {

// The sixteen player commands, on the player strand. Work that waits for a track to be opened
// goes on a load thread of the state, and the call is answered from there.
void register_commands(platform::CommandTable& table, std::shared_ptr<AudioPlayerState> state);

// A 32-bit float as a reply number: its shortest decimal form, null when not finite.
json f32_json(float value);

}  // namespace zelvic::player
