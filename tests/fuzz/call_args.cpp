// sources: src/platform/decode.cpp src/commands/audio_player/state.cpp
// Any JSON a page sends as a command's arguments decodes or fails with the router's
// invalid-args text naming the key and the command; nothing else escapes.
#include "commands/audio_player/state.hpp"
#include "platform/decode.hpp"

#include <cstdlib>

using namespace zelvic;

namespace {

template <class Read>
void expect_decodes_or_names(const platform::Call& call, const char* key, Read read) {
    try {
        read();
    } catch (const platform::ArgError& e) {
        const std::string head =
            std::string("invalid args `") + key + "` for command `" + call.name + "`: ";
        if (std::string_view(e.what()).substr(0, head.size()) != head) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto args = platform::json::parse(data, data + size, nullptr, false);
    if (args.is_discarded()) return 0;
    platform::Call call;
    call.name = size % 2 ? "set_playlist" : "seek";
    call.args = args;
    expect_decodes_or_names(call, "tracks",
                            [&] { platform::decode_arg(call, "tracks", player::read_track_list); });
    expect_decodes_or_names(call, "index", [&] { platform::decode_u64(call, "index"); });
    expect_decodes_or_names(call, "autoPlay", [&] { platform::decode_bool(call, "autoPlay"); });
    expect_decodes_or_names(call, "position", [&] { platform::decode_f64(call, "position"); });
    expect_decodes_or_names(call, "volume", [&] { platform::decode_f32(call, "volume"); });
    expect_decodes_or_names(call, "path", [&] { platform::decode_string(call, "path"); });
    // A track list that decodes writes back to the members it was read from.
    try {
        for (const auto& track : player::read_track_list(args))
            if (player::read_track_item(player::write_track_item(track)) != track) std::abort();
    } catch (const std::invalid_argument&) {
    } catch (const platform::json::exception&) {
    }
    return 0;
}
