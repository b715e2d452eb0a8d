// The sixteen player commands through the real router: replies, state changes and texts.

#include "commands/audio_player/commands.hpp"
#include "commands/audio_player/state.hpp"
#include "player_rig.hpp"

#include <gtest/gtest.h>

using namespace zelvic;
using namespace zelvic::player_test;

namespace {

// One call in a scripted sequence, with the outcome it must have. An `args` written as {} is JSON
// null, not an empty object; a `reply` written as {} is an empty optional, which differs from a
// reply that holds JSON null.
struct Step {
    const char* command;
    json args;
    // Exactly one of these holds.
    std::optional<json> reply;
    // Decides which way `run` checks the step: when set, the call must fail with exactly this
    // text, and `reply` is not looked at. When empty, `reply` must hold a value, because `run`
    // dereferences it without checking.
    std::optional<std::string> failure;
};

// Bundles the ALSA capture, runtime, state and command table that a test needs, with the commands
// already registered on that state. Each test declares its TempDir before the Player, so the
// folder object outlives everything in here.
class Player {
  public:
    explicit Player(const TempDir& dir) : alsa_(dir) { player::register_commands(table_, state_); }
    // Goes through the command table by name instead of calling a handler directly, so argument
    // decoding and its error texts are tested along with the command itself.
    Answer operator()(const std::string& name, json args = json::object()) {
        return call(table_, runtime_, name, std::move(args));
    }
    // Steps share one player, so each sees what the earlier ones left behind and their order is
    // part of the test. A mismatch is reported under the step's command and arguments, and the
    // remaining steps still run.
    void run(const std::vector<Step>& steps) {
        for (const auto& s : steps) {
            SCOPED_TRACE(std::string(s.command) + " " + s.args.dump());
            const Answer a = (*this)(s.command, s.args);
            if (s.failure) {
                EXPECT_FALSE(a.ok) << a.value.dump();
                EXPECT_EQ(a.failure, *s.failure);
            } else {
                EXPECT_TRUE(a.ok) << a.failure;
                // Compares the written text, not the JSON values: 40 and 40.0 are equal as numbers
                // but dump differently, and the replies have to keep their decimal point.
                EXPECT_EQ(a.value.dump(), s.reply->dump());
            }
        }
    }
    // Lets a test reach the state without going through a command, as the poisoning test does to
    // take the lock itself.
    player::AudioPlayerState& state() { return *state_; }

  private:
    // Declared first, so it is built before the runtime, state and table and destroyed after them.
    AlsaCapture alsa_;
    platform::Runtime runtime_{4, 4};
    // The same object is handed to `register_commands`, so what a test does through `state()` is
    // seen by the commands.
    std::shared_ptr<player::AudioPlayerState> state_ = std::make_shared<player::AudioPlayerState>();
    platform::CommandTable table_;
};

// Builds the common wrapper around a decoding failure. For key `volume` and command `set_volume`
// it gives "invalid args `volume` for command `set_volume`: " followed by the reason.
std::string invalid(const char* key, const char* command, const std::string& reason) {
    return std::string("invalid args `") + key + "` for command `" + command + "`: " + reason;
}

// The reply of commands that succeed with nothing to say. As a json value it fills the `reply`
// optional, where {} would leave it empty.
const json null = nullptr;

}  // namespace

// An index of -1 stands for no current track. The two seeks fail for different reasons: `seek` has
// no source to move, while `seek_index` finds no entry in the empty list, be it for 0 or for the
// largest 64-bit index. Play and stop still succeed with nothing loaded.
TEST(PlayerCommands, AFreshPlayerAnswersItsDefaults) {
    TempDir dir;
    Player player(dir);
    player.run({
        {"get_playlist", {}, json::parse(R"({"tracks":[]})"), {}},
        {"get_amplify_settings", {}, json::parse(R"({"db":0.0,"normalized":1.0})"), {}},
        {"get_volume", {}, json::parse(R"({"volume":100.0})"), {}},
        {"get_position", {}, json::parse(R"({"position":0.0,"duration":0.0})"), {}},
        {"get_current_track", {}, json::parse(R"({"index":-1})"), {}},
        {"seek", {{"position", 1}}, {}, "Seeking is not supported for this audio source"},
        {"seek_index", {{"index", 0}}, {}, "Index out of bounds"},
        {"seek_index", {{"index", 18446744073709551615ull}}, {}, "Index out of bounds"},
        {"play", {}, null, {}},
        {"stop", {}, null, {}},
        // Without an output player the volume has nowhere to go: it is lost.
        {"set_volume", {{"volume", 40}}, null, {}},
        {"get_volume", {}, json::parse(R"({"volume":100.0})"), {}},
        // A pause before any track only sets the flag; play clears it.
        {"pause", {}, null, {}},
        {"play", {}, null, {}},
        {"get_current_track", {}, json::parse(R"({"index":-1})"), {}},
    });
}

TEST(PlayerCommands, AmplificationIsClampedAndKept) {
    TempDir dir;
    Player player(dir);
    player.run({
        {"set_amplify_settings", {{"db", 55}, {"normalized", 1.7}}, null, {}},
        {"get_amplify_settings", {}, json::parse(R"({"db":40.0,"normalized":1.0})"), {}},
        {"set_amplify_settings", {{"db", -100}, {"normalized", -0.5}}, null, {}},
        {"get_amplify_settings", {}, json::parse(R"({"db":-40.0,"normalized":0.0})"), {}},
        {"set_amplify_settings", {{"db", 1e39}, {"normalized", 0.5}}, null, {}},
        {"get_amplify_settings", {}, json::parse(R"({"db":40.0,"normalized":0.5})"), {}},
        // The shortest form of the 32-bit value, not its widened digits.
        {"set_amplify_settings", {{"db", 33.3}, {"normalized", 0.1}}, null, {}},
        {"get_amplify_settings", {}, json::parse(R"({"db":33.3,"normalized":0.1})"), {}},
        {"set_amplify_settings",
         {{"db", -3.5}},
         {},
         invalid("normalized", "set_amplify_settings",
                 "command set_amplify_settings missing required key normalized")},
        {"set_amplify_settings",
         {{"db", "3"}, {"normalized", "x"}},
         {},
         invalid("db", "set_amplify_settings", "invalid type: string \"3\", expected f32")},
        {"get_amplify_settings", {}, json::parse(R"({"db":33.3,"normalized":0.1})"), {}},
    });
}

TEST(PlayerCommands, ArgumentsAreRefusedBeforeTheCommandRuns) {
    TempDir dir;
    Player player(dir);
    const json good = track_json("/nowhere.flac", "t1");
    // The defaults are a valid index and flag, so a row spells out just what it breaks. All three
    // parameters are json, which lets a row pass a wrong type such as "2" or null.
    auto playlist = [&](json tracks, json index = 0, json auto_play = true) {
        return json{{"tracks", std::move(tracks)},
                    {"index", std::move(index)},
                    {"autoPlay", std::move(auto_play)}};
    };
    json no_id = good;
    no_id.erase("id");
    // Two keys are missing here, and the failure must name `url`, not `artwork`.
    json no_url_artwork = good;
    no_url_artwork.erase("url");
    no_url_artwork.erase("artwork");
    // A number is refused where text is expected; it is not turned into "5".
    json numeric_id = good;
    numeric_id["id"] = 5;
    const char* sp = "set_playlist";
    // A track may also be given as an array, which must have exactly six elements: five are
    // reported as too short and seven as too long. One bad entry refuses the whole list, as with a
    // good track followed by null. An index has to be a non-negative integer, so -1, 1.5, "2" and
    // null each fail, with texts that tell a wrong value from a wrong type.
    player.run({
        {sp, playlist({no_id}), {}, invalid("tracks", sp, "missing field `id`")},
        {sp, playlist({no_url_artwork}), {}, invalid("tracks", sp, "missing field `url`")},
        {sp,
         playlist({numeric_id}),
         {},
         invalid("tracks", sp, "invalid type: integer `5`, expected a string")},
        {sp,
         playlist({json{"a", "b", "c", "d", "e"}}),
         {},
         invalid("tracks", sp, "invalid length 5, expected struct TrackItem with 6 elements")},
        {sp,
         playlist({json{"a", "b", "c", "d", "e", "f", "g"}}),
         {},
         invalid("tracks", sp, "invalid length 7, expected fewer elements in array")},
        {sp,
         playlist({"just text"}),
         {},
         invalid("tracks", sp, "invalid type: string \"just text\", expected struct TrackItem")},
        {sp,
         playlist({good, nullptr}),
         {},
         invalid("tracks", sp, "invalid type: null, expected struct TrackItem")},
        {sp,
         playlist(json::object()),
         {},
         invalid("tracks", sp, "invalid type: map, expected a sequence")},
        {sp,
         playlist({good}, -1),
         {},
         invalid("index", sp, "invalid value: integer `-1`, expected u64")},
        {sp,
         playlist({good}, 1.5),
         {},
         invalid("index", sp, "invalid type: floating point `1.5`, expected u64")},
        {sp,
         playlist({good}, "2"),
         {},
         invalid("index", sp, "invalid type: string \"2\", expected u64")},
        {sp,
         playlist({good}, nullptr),
         {},
         invalid("index", sp, "invalid type: null, expected u64")},
        {sp,
         playlist({good}, 0, nullptr),
         {},
         invalid("autoPlay", sp, "invalid type: null, expected a boolean")},
        {sp,
         playlist({good}, 0, "true"),
         {},
         invalid("autoPlay", sp, "invalid type: string \"true\", expected a boolean")},
        {"add_to_playlist",
         {{"tracks", {good, 3}}},
         {},
         invalid("tracks", "add_to_playlist",
                 "invalid type: integer `3`, expected struct TrackItem")},
        {"load",
         {{"path", "/x.flac"}},
         {},
         invalid("id", "load", "command load missing required key id")},
        {"load_next",
         {{"id", "x"}},
         {},
         invalid("path", "load_next", "command load_next missing required key path")},
        {"seek",
         {{"position", "30"}},
         {},
         invalid("position", "seek", "invalid type: string \"30\", expected f64")},
        {"set_volume",
         json::object(),
         {},
         invalid("volume", "set_volume", "command set_volume missing required key volume")},
        // None of them changed anything.
        {"get_playlist", {}, json::parse(R"({"tracks":[]})"), {}},
    });
}

// Tracks go in as objects or as arrays and come out as objects with the same six text fields,
// untrimmed and in the order given. Empty text is a valid value for each field.
TEST(PlayerCommands, TrackListsComeBackAsTheyWereHandedOver) {
    TempDir dir;
    Player player(dir);
    json extra = track_json("file:///Music/A b.flac", "id-1");
    extra["duration"] = 12;  // unknown keys are dropped
    // The positions stand for url, id, title, artist, album and artwork, in that order; `second`
    // below is the same track written out as an object.
    const json as_array = json{"http://host/x", "id-2", "", " spaced ", "ALBUM", "art"};
    const json empty = json{{"url", ""},    {"id", ""},    {"title", ""},
                            {"artist", ""}, {"album", ""}, {"artwork", ""}};
    // Spells out the full object a reply must contain, independently of `track_json`, which builds
    // the input.
    auto written = [](const std::string& url, const std::string& id, const std::string& title,
                      const std::string& artist, const std::string& album,
                      const std::string& artwork) {
        return json{{"url", url},       {"id", id},       {"title", title},
                    {"artist", artist}, {"album", album}, {"artwork", artwork}};
    };
    const json first = written("file:///Music/A b.flac", "id-1", "T id-1", "A", "B", "");
    const json second = written("http://host/x", "id-2", "", " spaced ", "ALBUM", "art");
    const json third = written("", "", "", "", "", "");
    // Index 5 is still past the end once the list has grown from two entries to four, so the
    // current track stays -1. The last block repeats this with the largest 64-bit index, where
    // adding one would wrap round to 0; the track added afterwards must not start playing. That
    // list then has two entries, which makes 2 the first index `seek_index` has to refuse.
    player.run({
        // An index past the end: the list is taken, nothing plays.
        {"set_playlist",
         {{"tracks", {extra, as_array}}, {"index", 5}, {"autoPlay", true}},
         null,
         {}},
        {"get_playlist", {}, json{{"tracks", {first, second}}}, {}},
        {"get_current_track", {}, json{{"index", -1}}, {}},
        // Adding behind an index that names no entry queues nothing; duplicates are entries too.
        {"add_to_playlist", {{"tracks", {empty, as_array}}}, null, {}},
        {"add_to_playlist", {{"tracks", json::array()}}, null, {}},
        {"get_playlist", {}, json{{"tracks", {first, second, third, second}}}, {}},
        {"get_current_track", {}, json{{"index", -1}}, {}},
        // The page's way of clearing its queue.
        {"set_playlist", {{"tracks", json::array()}, {"index", 0}, {"autoPlay", false}}, null, {}},
        {"get_playlist", {}, json::parse(R"({"tracks":[]})"), {}},
        {"get_current_track", {}, json{{"index", -1}}, {}},
        {"get_position", {}, json::parse(R"({"position":0.0,"duration":0.0})"), {}},
        // The largest index is simply out of range.
        {"set_playlist",
         {{"tracks", {extra}}, {"index", 18446744073709551615ull}, {"autoPlay", true}},
         null,
         {}},
        {"add_to_playlist", {{"tracks", {as_array}}}, null, {}},
        {"get_current_track", {}, json{{"index", -1}}, {}},
        {"seek_index", {{"index", 2}}, {}, "Index out of bounds"},
    });
}

// All sixteen commands are called, reads included, and each must give the same failure. On a fresh
// player play and stop succeed, so here the lock alone makes them fail.
TEST(PlayerCommands, APoisonedLockFailsEveryCommand) {
    TempDir dir;
    Player player(dir);
    try {
        // The guard has to be alive when the exception is thrown: it is released while the stack
        // unwinds, and that is what poisons the state.
        auto rec = player.state().lock();
        throw std::runtime_error("a task failed while holding the state");
    } catch (const std::runtime_error&) {
    }
    const std::string poisoned = "poisoned lock: another task failed inside";
    const json tracks = {track_json("/a.flac", "a")};
    // The arguments are all well formed, because decoding comes first and a bad one would be
    // reported in place of the poisoned lock.
    player.run({
        {"load", {{"path", "/a.flac"}, {"id", "a"}}, {}, poisoned},
        {"load_next", {{"path", "/a.flac"}, {"id", "a"}}, {}, poisoned},
        {"play", {}, {}, poisoned},
        {"pause", {}, {}, poisoned},
        {"stop", {}, {}, poisoned},
        {"seek", {{"position", 1}}, {}, poisoned},
        {"set_volume", {{"volume", 5}}, {}, poisoned},
        {"get_volume", {}, {}, poisoned},
        {"seek_index", {{"index", 0}}, {}, poisoned},
        {"get_position", {}, {}, poisoned},
        {"set_playlist", {{"tracks", tracks}, {"index", 0}, {"autoPlay", true}}, {}, poisoned},
        {"add_to_playlist", {{"tracks", tracks}}, {}, poisoned},
        {"get_playlist", {}, {}, poisoned},
        {"get_current_track", {}, {}, poisoned},
        {"get_amplify_settings", {}, {}, poisoned},
        {"set_amplify_settings", {{"db", 1}, {"normalized", 1}}, {}, poisoned},
        // It stays poisoned.
        {"get_playlist", {}, {}, poisoned},
    });
}

// Widening a float to double before printing would show its rounding error: 33.3f would appear as
// 33.29999923706055. The product 0.4f * 100.0f rounds to exactly 40 in 32 bits and must print as
// 40.0. JSON has no infinity or NaN, so both become null.
TEST(PlayerReplies, Float32NumbersInTheirShortestForm) {
    struct Case {
        float value;
        const char* text;
    };
    for (const Case c : {Case{100.0f, "100.0"}, Case{0.0f, "0.0"}, Case{-3.5f, "-3.5"},
                         Case{33.3f, "33.3"}, Case{0.4f * 100.0f, "40.0"}, Case{0.1f, "0.1"},
                         Case{1e-7f, "1e-07"}, Case{std::numeric_limits<float>::infinity(), "null"},
                         Case{std::numeric_limits<float>::quiet_NaN(), "null"}}) {
        EXPECT_EQ(player::f32_json(c.value).dump(), c.text);
    }
}
