// The player end to end below the bridge: commands through the router, tracks decoded by
// FFmpeg, and what reaches ALSA's default device (the file plugin) compared sample by sample.

#include "commands/audio_player/commands.hpp"
#include "commands/audio_player/engine.hpp"
#include "commands/audio_player/gain.hpp"
#include "commands/audio_player/state.hpp"
#include "player_rig.hpp"

#include <gtest/gtest.h>

using namespace zelvic;
using namespace zelvic::player_test;

namespace {

const json null = nullptr;
using Rig = PlayerRig;

// Serves a WAV file from loopback, its answer held back for `delay`.
void serve_late(LoopbackHttp& http, const std::string& path, const std::string& wav,
                std::chrono::milliseconds delay) {
    http.route(path, LoopbackHttp::Route{200, file_text(wav), "audio/wav", delay, {}});
}

}  // namespace

TEST(Playback, TracksBackToBackComeOutAsTheExactConcatenation) {
    struct Case {
        const char* ext;
        const char* args;
        std::size_t frames;
        int tracks;
        bool tone;  // lossy codecs get a tone rather than noise
    };
    // The WAV tracks are shorter than the page's poll interval: each next one is queued as
    // soon as the one before starts sounding.
    for (const Case c : {Case{"wav", "-c:a pcm_s16le", 13230, 4, false},
                         Case{"flac", "-c:a flac", 13230, 2, false},
                         Case{"mp3", "-c:a libmp3lame", 13230, 2, true}}) {
        SCOPED_TRACE(c.ext);
        Rig rig;
        std::vector<std::string> files;
        std::vector<std::vector<float>> decoded;
        for (int i = 0; i < c.tracks; ++i) {
            const std::string wav = rig.dir.file("src" + std::to_string(i) + ".wav");
            write_wav(wav,
                      c.tone ? tone_pcm(c.frames, 2, 44100, 300.0 + 110 * i)
                             : test_pcm(c.frames, 2, i + 1),
                      44100, 2);
            files.push_back(
                encode(wav, rig.dir.file("t" + std::to_string(i) + "." + c.ext), c.args));
            decoded.push_back(reference_decode(files.back(), rig.dir));
        }
        EXPECT_EQ(rig.play_list(files), null);
        const auto expected = concat(decoded);
        rig.wait_output(expected.size() * 2);
        ASSERT_TRUE(rig.wait_index(-1));
        expect_exactly(rig.output(), expected);
        EXPECT_EQ(rig.ok("get_position"), json::parse(R"({"position":0.0,"duration":0.0})"));
    }
}

namespace {

// What a track's frames are once its encoder's delay and padding are taken away: FFmpeg's own
// decode of every frame, from `lead` on, `frames` of them.
std::vector<float> untrimmed_decode(const std::string& file, std::size_t lead, std::size_t frames) {
    const std::string raw = file + ".untrimmed.f32";
    run("ffmpeg -nostdin -v error -y -flags2 skip_manual -i '" + file + "' -f f32le '" + raw + "'");
    const auto all = read_floats(raw);
    EXPECT_GE(all.size(), (lead + frames) * 2) << file;
    const auto from = std::min(all.size(), lead * 2);
    const auto to = std::min(all.size(), (lead + frames) * 2);
    return std::vector<float>(all.begin() + static_cast<std::ptrdiff_t>(from),
                              all.begin() + static_cast<std::ptrdiff_t>(to));
}

std::string hex(std::uint64_t v, int width) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*llX", width, static_cast<unsigned long long>(v));
    return text;
}

}  // namespace

TEST(Playback, EveryContainerJoinsSampleExactly) {
    // FFmpeg's AAC encoder puts 1024 frames of delay before the music.
    constexpr std::size_t aac_delay = 1024;
    enum class Expect { source, reference, aac, vorbis };
    struct Case {
        const char* name;
        const char* ext;
        std::string args;
        std::size_t frames;
        Expect expect;
    };
    const std::vector<Case> cases = {
        {"FLAC", "flac", "-c:a flac", 13230, Expect::source},
        {"AAC in M4A, edit list", "m4a", "-c:a aac", 12000, Expect::aac},
        {"ALAC in M4A", "m4a", "-c:a alac", 11111, Expect::source},
        {"Vorbis in Ogg", "ogg", "-c:a libvorbis", 14000, Expect::vorbis},
        {"MP3", "mp3", "-c:a libmp3lame", 13000, Expect::reference},
        {"AAC in M4A, iTunSMPB", "m4a",
         "-c:a aac -use_editlist 0 -movflags use_metadata_tags -metadata iTunSMPB=' 00000000 " +
             hex(aac_delay, 8) + " 00000000 " + hex(12345, 16) + "'",
         12345, Expect::aac},
        {"Vorbis in Ogg, short", "ogg", "-c:a libvorbis", 13230, Expect::vorbis},
    };
    Rig rig;
    std::vector<std::string> files;
    std::vector<std::vector<float>> expected;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const bool lossy = c.expect != Expect::source;
        const auto pcm = lossy ? tone_pcm(c.frames, 2, 44100, 300.0 + 70 * static_cast<double>(i))
                               : test_pcm(c.frames, 2, static_cast<unsigned>(i) + 40);
        const std::string wav = rig.dir.file("src" + std::to_string(i) + ".wav");
        write_wav(wav, pcm, 44100, 2);
        files.push_back(encode(wav, rig.dir.file("t" + std::to_string(i) + "." + c.ext), c.args));
        switch (c.expect) {
            case Expect::source:
                expected.push_back(as_float(pcm));
                break;
            case Expect::reference:
                expected.push_back(reference_decode(files.back(), rig.dir));
                break;
            case Expect::aac:
                expected.push_back(untrimmed_decode(files.back(), aac_delay, c.frames));
                break;
            case Expect::vorbis:
                expected.push_back(untrimmed_decode(files.back(), 0, c.frames));
                break;
        }
        EXPECT_EQ(expected.back().size(), c.frames * 2) << c.name;
    }
    rig.play_list(files);
    const auto all = concat(expected);
    rig.wait_output(all.size());
    ASSERT_TRUE(rig.wait_index(-1));
    const auto out = rig.output();
    const auto at = align(out, all);
    ASSERT_TRUE(at.has_value()) << "nothing played";
    std::size_t offset = *at;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(mismatches(out, offset, expected[i]), 0u) << cases[i].name;
        offset += expected[i].size();
    }
    EXPECT_EQ(first_nonzero(out, offset), out.size()) << "more sound after the tracks";
}

TEST(Playback, ARateChangeBetweenTracksIsConverted) {
    Rig rig;
    const std::string a = make_wav(rig.dir, "a.wav", 8820, 1);
    const std::string b = rig.dir.file("b.wav");
    write_wav(b, tone_pcm(9600, 2, 48000, 500), 48000, 2);
    rig.play_list({a, b});
    ASSERT_TRUE(rig.wait_index(-1));
    const auto out = rig.output();
    const auto first = reference_decode(a, rig.dir);
    const auto at = align(out, first);
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(mismatches(out, *at, first), 0u);
    // The second track follows at once, at the device's rate, its tail included.
    const auto second = reference_decode(b, rig.dir);
    EXPECT_NEAR(static_cast<double>(second.size()), 8820.0 * 2, 4);
    EXPECT_EQ(mismatches(out, *at + first.size(), second, 1e-6f), 0u);
}

TEST(Playback, LevelsFollowVolumeAndAmplification) {
    struct Case {
        float volume;
        float db;
        float normalized;
    };
    for (const Case c : {Case{100, 0, 1}, Case{50, 0, 1}, Case{150, 0, 1}, Case{100, 0, 0.5f},
                         Case{100, 6, 1}, Case{40, -6, 0.75f}}) {
        SCOPED_TRACE(std::to_string(c.volume) + " " + std::to_string(c.db) + " " +
                     std::to_string(c.normalized));
        Rig rig;
        const std::string a = make_wav(rig.dir, "a.wav", 6000, 3);
        rig.ok("set_amplify_settings", {{"db", c.db}, {"normalized", c.normalized}});
        // Loaded paused: nothing of it reaches the device yet.
        rig.play_list({a}, 0, false);
        rig.ok("set_volume", {{"volume", c.volume}});
        EXPECT_EQ(rig.ok("get_volume")["volume"].get<double>(), c.volume);
        const auto before = rig.output();
        EXPECT_EQ(first_nonzero(before), before.size());
        rig.ok("play");
        ASSERT_TRUE(rig.wait_index(-1));
        auto expected = as_float(test_pcm(6000, 2, 3));
        const float g = player::perceptual_gain(c.normalized);
        const float d = player::decibel_gain(c.db);
        const float v = c.volume / 100.0f;
        for (auto& s : expected) s = ((s * g) * d) * v;
        expect_exactly(rig.output(), expected);
    }
}

TEST(Playback, PauseWritesSilenceAndPlayGoesOnFromThere) {
    Rig rig;
    const std::string a = make_wav(rig.dir, "a.wav", 66150, 4);  // 1.5 s
    rig.play_list({a});
    rig.wait_output(44100 / 2);
    rig.ok("pause");
    const double p1 = rig.ok("get_position")["position"].get<double>();
    // What was handed to the device before the pause comes out of the file plugin after it:
    // the mark is set once several device buffers of output have followed, however slowly the
    // output thread ran meanwhile.
    rig.wait_output(rig.alsa.output_samples() + 4 * 4410 * 2);
    const std::size_t mark = rig.alsa.output_samples();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double p2 = rig.ok("get_position")["position"].get<double>();
    EXPECT_EQ(p1, p2);
    EXPECT_GT(p1, 0.0);
    auto out = rig.output();
    EXPECT_GT(out.size(), mark + 44100 / 2);  // the device was fed all along
    EXPECT_EQ(first_nonzero(out, mark), out.size());
    rig.ok("pause");  // a second pause changes nothing
    EXPECT_EQ(rig.ok("get_position")["position"].get<double>(), p1);
    rig.ok("play");
    ASSERT_TRUE(rig.wait_index(-1));
    EXPECT_EQ(nonzero(rig.output()), as_float(test_pcm(66150, 2, 4)));
}

TEST(Playback, SeekLandsOnTheTarget) {
    Rig rig;
    const std::string wav = make_wav(rig.dir, "a.wav", 88200, 5);
    const std::string a = encode(wav, rig.dir.file("a.flac"), "-c:a flac");
    rig.play_list({a}, 0, false);
    EXPECT_EQ(rig.ok("seek", {{"position", 1}}), null);
    EXPECT_EQ(rig.ok("get_position"), json::parse(R"({"position":1.0,"duration":2.0})"));
    rig.ok("play");
    ASSERT_TRUE(rig.wait_index(-1));
    const auto all = as_float(test_pcm(88200, 2, 5));
    expect_exactly(rig.output(), std::vector<float>(all.begin() + 44100 * 2, all.end()));
}

TEST(Playback, StopSilencesAndHoldsThePlace) {
    Rig rig;
    const std::string a = make_wav(rig.dir, "a.wav", 88200, 6);
    const std::string b = make_wav(rig.dir, "b.wav", 4410, 7);
    rig.play_list({a, b});
    rig.wait_output(10000);
    EXPECT_EQ(rig.ok("stop"), null);
    const std::size_t mark = rig.output().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto out = rig.output();
    EXPECT_EQ(first_nonzero(out, mark), out.size());
    EXPECT_EQ(rig.index(), 0);
    EXPECT_EQ(rig.ok("get_position"), json::parse(R"({"position":0.0,"duration":0.0})"));
    rig.ok("play");  // does not restart a stopped track
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto later = rig.output();
    EXPECT_EQ(first_nonzero(later, mark), later.size());
}

TEST(Playback, FailuresLeaveWhatSoundsPlaying) {
    Rig rig;
    LoopbackHttp http;
    const std::string a = make_wav(rig.dir, "a.wav", 88200, 8);
    std::ofstream(rig.dir.file("words.flac")) << "not audio, only words\n";
    rig.play_list({a});
    rig.wait_output(4410);
    struct Case {
        json args;
        std::string prefix;
    };
    for (const Case& c :
         {Case{{{"path", rig.dir.file("missing.flac")}, {"id", "x"}},
               "File error: No such file or directory (os error 2)"},
          Case{{{"path", rig.dir.file("words.flac")}, {"id", "x"}}, "Decode error: "},
          Case{{{"path", http.url("/nothing.flac")}, {"id", "x"}}, "Decode error: "}}) {
        for (const char* command : {"load", "load_next"}) {
            SCOPED_TRACE(std::string(command) + " " + c.args.dump());
            const Answer answer = rig(command, c.args);
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.failure.rfind(c.prefix, 0), 0u) << answer.failure;
        }
    }
    // A new list whose first track fails: the list and the index are taken all the same.
    const Answer replaced =
        rig("set_playlist", {{"tracks", {track_json(rig.dir.file("gone.flac"), "gone")}},
                             {"index", 0},
                             {"autoPlay", true}});
    EXPECT_EQ(replaced.failure, "File error: No such file or directory (os error 2)");
    EXPECT_EQ(rig.ok("get_current_track")["track"]["id"], "gone");
    ASSERT_TRUE(rig.wait_index(-1));
    EXPECT_EQ(nonzero(rig.output()), as_float(test_pcm(88200, 2, 8)));
}

TEST(Playback, StartingATrackEndsAPause) {
    Rig rig;
    const std::string a = make_wav(rig.dir, "a.wav", 4410, 20);
    const std::string b = make_wav(rig.dir, "b.wav", 4410, 21);
    const std::string c = make_wav(rig.dir, "c.wav", 4410, 22);
    // Loaded paused, then a jump to the last entry: it plays, and nothing follows it.
    rig.play_list({a, b}, 0, false);
    EXPECT_EQ(rig.ok("seek_index", {{"index", 1}}), null);
    EXPECT_EQ(rig.index(), 1);
    ASSERT_TRUE(rig.wait_index(-1));
    expect_exactly(rig.output(), as_float(test_pcm(4410, 2, 21)));
    // `load` plays a track outside the list, also from a pause, and leaves the list alone.
    rig.play_list({a}, 0, false);
    const std::size_t mark = rig.output().size();
    EXPECT_EQ(rig.ok("load", {{"path", c}, {"id", "c"}}), null);
    EXPECT_EQ(rig.ok("get_current_track")["track"]["id"], "t0");
    ASSERT_TRUE(rig.wait_index(-1));
    const auto out = rig.output();
    expect_exactly(std::vector<float>(out.begin() + static_cast<std::ptrdiff_t>(mark), out.end()),
                   as_float(test_pcm(4410, 2, 22)));
}

TEST(Playback, WithoutADeviceCommandsFailClearlyUntilOneAppears) {
    Rig rig(false);
    const std::string a = make_wav(rig.dir, "a.wav", 4410, 9);
    const json tracks = {track_json(a, "a")};
    const Answer first =
        rig("set_playlist", {{"tracks", tracks}, {"index", 0}, {"autoPlay", true}});
    EXPECT_FALSE(first.ok);
    EXPECT_EQ(first.failure,
              "No audio output device available: cannot open audio device \"default\": No such "
              "file or directory");
    // The list was taken; nothing is open; the other commands still answer.
    EXPECT_EQ(rig.ok("get_playlist")["tracks"].size(), 1u);
    EXPECT_EQ(rig.ok("get_volume"), json::parse(R"({"volume":100.0})"));
    rig.alsa.add_device();
    EXPECT_EQ(rig.ok("seek_index", {{"index", 0}}), null);
    ASSERT_TRUE(rig.wait_index(-1));
    expect_exactly(rig.output(), as_float(test_pcm(4410, 2, 9)));
}

TEST(Playback, ANewerStartWinsOverASlowerOlderOne) {
    Rig rig;
    LoopbackHttp http;
    const std::string slow_wav = make_wav(rig.dir, "slow.wav", 4410, 10);
    serve_late(http, "/slow.wav", slow_wav, std::chrono::milliseconds(700));
    const std::string b = make_wav(rig.dir, "b.wav", 4410, 11);
    const json slow = {
        {"tracks", {track_json(http.url("/slow.wav"), "slow")}}, {"index", 0}, {"autoPlay", true}};
    // Both are sent before the first is answered, as the page may.
    auto [first, first_sink] = test_support::make_call("set_playlist", slow);
    ASSERT_TRUE(platform::dispatch_command(rig.table, rig.runtime, first));
    EXPECT_EQ(rig.ok("set_playlist",
                     {{"tracks", {track_json(b, "b")}}, {"index", 0}, {"autoPlay", true}}),
              null);
    auto first_reply = first_sink->wait();
    ASSERT_TRUE(first_reply.has_value());
    EXPECT_EQ(first_reply->value, null);  // dropped quietly
    ASSERT_TRUE(rig.wait_index(-1));
    expect_exactly(rig.output(), as_float(test_pcm(4410, 2, 11)));

    // A stop also wins over a load still under way, and the download is given up: the call is
    // answered long before the server would send anything.
    serve_late(http, "/stuck.wav", slow_wav, std::chrono::seconds(60));
    const json stuck = {{"tracks", {track_json(http.url("/stuck.wav"), "stuck")}},
                        {"index", 0},
                        {"autoPlay", true}};
    const int asked = http.requests();
    auto [again, again_sink] = test_support::make_call("set_playlist", stuck);
    ASSERT_TRUE(platform::dispatch_command(rig.table, rig.runtime, again));
    ASSERT_TRUE(eventually([&] { return http.requests() > asked; }));
    EXPECT_EQ(rig.ok("stop"), null);
    auto again_reply = again_sink->wait(std::chrono::seconds(20));
    ASSERT_TRUE(again_reply.has_value());
    EXPECT_EQ(again_reply->value, null);
    expect_exactly(rig.output(), as_float(test_pcm(4410, 2, 11)));
    EXPECT_EQ(rig.ok("get_position"), json::parse(R"({"position":0.0,"duration":0.0})"));
}

// While a new list's first track loads, the old list still sounds: its track ends there must
// not move the new list's place (the page took the index past the end for a finished list and
// stopped the player).
TEST(Playback, TheOldListEndingATrackWhileANewOneLoadsLeavesTheNewPlace) {
    Rig rig;
    LoopbackHttp http;
    const std::string a = make_wav(rig.dir, "a.wav", 4410, 16);
    const std::string b = make_wav(rig.dir, "b.wav", 88200, 17);
    const std::string slow_wav = make_wav(rig.dir, "slow.wav", 4410, 18);
    serve_late(http, "/slow.wav", slow_wav, std::chrono::milliseconds(2000));
    EXPECT_EQ(rig.play_list({a, b}), null);
    auto [load, load_sink] = test_support::make_call(
        "set_playlist", {{"tracks", {track_json(http.url("/slow.wav"), "slow")}},
                         {"index", 0},
                         {"autoPlay", true}});
    ASSERT_TRUE(platform::dispatch_command(rig.table, rig.runtime, load));
    // A has ended and B sounds, the new track still on its way.
    rig.wait_output(4410 * 2);
    const auto reply = load_sink->wait(std::chrono::seconds(20));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->value, null);
    const json current = rig.ok("get_current_track");
    EXPECT_EQ(current["index"], 0);
    EXPECT_EQ(current["track"]["id"], "slow");
    ASSERT_TRUE(rig.wait_index(-1));
}

TEST(Playback, AddingToAnIdlePlayerQueuesNothing) {
    Rig rig;
    const std::string a = make_wav(rig.dir, "a.wav", 4410, 12);
    EXPECT_EQ(rig.ok("add_to_playlist", {{"tracks", {track_json(a, "a")}}}), null);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(rig.alsa.output_samples(), 0u);  // no device was even opened
    EXPECT_EQ(rig.ok("get_current_track")["track"]["id"], "a");
    EXPECT_EQ(rig.index(), 0);
}

TEST(Playback, AnAdvanceWithNothingWaitingStartsTheNextTrack) {
    Rig rig;
    LoopbackHttp http;
    const std::string a = make_wav(rig.dir, "a.wav", 4410, 13);
    const std::string b_wav = make_wav(rig.dir, "b.wav", 4410, 14);
    const std::string c = make_wav(rig.dir, "c.wav", 4410, 15);
    // B takes longer to load than A takes to play: the player runs empty at A's end.
    serve_late(http, "/b.wav", b_wav, std::chrono::milliseconds(500));
    rig.play_list({a});
    EXPECT_EQ(rig.ok("add_to_playlist",
                     {{"tracks", {track_json(http.url("/b.wav"), "b"), track_json(c, "c")}}}),
              null);
    ASSERT_TRUE(rig.wait_index(-1));
    // Each once, in order: the queueing that arrived late was dropped.
    EXPECT_EQ(nonzero(rig.output()),
              concat({as_float(test_pcm(4410, 2, 13)), as_float(test_pcm(4410, 2, 14)),
                      as_float(test_pcm(4410, 2, 15))}));
}

TEST(Playback, SeekabilityBelongsToTheSoundingTrack) {
    Rig rig;
    // A FLAC file of one single frame is one FFmpeg cannot seek in.
    write_wav(rig.dir.file("one.wav"), tone_pcm(60000, 2, 44100, 440), 44100, 2);
    const std::string one_frame =
        encode(rig.dir.file("one.wav"), rig.dir.file("one.flac"), "-f flac -frame_size 65535");
    const std::string seekable =
        encode(make_wav(rig.dir, "two.wav", 88200, 17), rig.dir.file("two.flac"), "-c:a flac");
    rig.play_list({one_frame, seekable});
    EXPECT_EQ(rig("seek", {{"position", 0.5}}).failure,
              "Seeking is not supported for this audio source");
    ASSERT_TRUE(rig.wait_index(1));
    EXPECT_EQ(rig.ok("seek", {{"position", 0.5}}), null);
    EXPECT_EQ(rig.ok("get_position")["duration"], 2.0);

    rig.play_list({seekable, one_frame});
    EXPECT_EQ(rig.ok("seek", {{"position", 1.9}}), null);
    ASSERT_TRUE(rig.wait_index(1));
    EXPECT_EQ(rig("seek", {{"position", 0.5}}).failure,
              "Seeking is not supported for this audio source");
}

namespace {

// A source that can hold up its reads or its seeks, and counts the seeks that moved it.
class HeldSource : public player::SampleSource {
  public:
    struct Control {
        std::atomic<bool> hold_reads{false};
        std::chrono::milliseconds seek_takes{0};
        std::atomic<int> seeks{0};
        std::atomic<int> reads{0};
        std::atomic<int> entered{0};  // reads begun
    };
    explicit HeldSource(std::shared_ptr<Control> control) : control_(std::move(control)) {}
    player::AudioFormat format() const override { return player::device_format; }
    std::size_t read(std::vector<float>& out, std::size_t max) override {
        ++control_->entered;
        while (control_->hold_reads) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++control_->reads;
        out.insert(out.end(), max * 2, 0.25f);
        return max;
    }
    void seek(std::chrono::nanoseconds) override {
        // The time a slow disk or server would take: part of the fixture, not of the test.
        std::this_thread::sleep_for(control_->seek_takes);
        ++control_->seeks;
    }

  private:
    std::shared_ptr<Control> control_;
};

}  // namespace

TEST(Playback, ASeekAnswersWhatHappensToTheTrack) {
    struct Case {
        const char* name;
        bool reads_held;  // the decoder is stuck in a read and cannot take the seek up
        std::chrono::milliseconds seek_takes;
        const char* failure;  // empty: the seek succeeds
        int seeks;            // how often the track moved, in the end
    };
    for (const Case& c :
         {Case{"not begun in time", true, std::chrono::milliseconds(0), "Seek failed: timeout", 0},
          Case{"slower than the time-out", false, std::chrono::milliseconds(5500), "", 1}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        auto control = std::make_shared<HeldSource::Control>();
        control->hold_reads = c.reads_held;
        control->seek_takes = c.seek_takes;
        // A short track opens the output.
        rig.play_list({make_wav(rig.dir, "short.wav", 10, 1)});
        ASSERT_TRUE(rig.wait_index(-1));
        {
            auto rec = rig.state->lock();
            rec->output_player->append(std::make_unique<HeldSource>(control));
            rec->is_seekable = true;
            rec->queued_count = 1;
        }
        ASSERT_TRUE(eventually([&] { return control->entered > 0; }));
        const Answer answer = rig("seek", {{"position", 3}});
        EXPECT_EQ(answer.failure, c.failure);
        EXPECT_EQ(answer.ok, *c.failure == 0);
        control->hold_reads = false;
        // The decoder goes on: a seek it was to make would have been made by now.
        const int reads = control->reads;
        ASSERT_TRUE(eventually([&] { return control->reads > reads + 2; }));
        EXPECT_EQ(control->seeks, c.seeks);
        // The lock was released normally: everything answers as before.
        EXPECT_EQ(rig.ok("get_volume"), json::parse(R"({"volume":100.0})"));
        EXPECT_EQ(rig.ok("stop"), null);
    }
}

// ---- remote tracks, which stream while they play ----

namespace {

// A FLAC file of noise: its samples and its bytes.
struct Flac {
    std::vector<float> samples;
    std::string bytes;
};

Flac make_flac(const TempDir& dir, const std::string& name, std::size_t frames, unsigned seed) {
    const std::string wav = make_wav(dir, name + ".wav", frames, seed);
    return Flac{as_float(test_pcm(frames, 2, seed)),
                file_text(encode(wav, dir.file(name + ".flac"), "-c:a flac"))};
}

bool is_prefix(const std::vector<float>& part, const std::vector<float>& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

bool has_sound(const AlsaCapture& alsa) {
    const auto out = alsa.output();
    return first_nonzero(out) < out.size();
}

// Sends a command without waiting for its answer.
std::shared_ptr<test_support::CaptureSink> send(Rig& rig, const std::string& name, json args) {
    auto [c, sink] = test_support::make_call(name, std::move(args));
    EXPECT_TRUE(platform::dispatch_command(rig.table, rig.runtime, c));
    return sink;
}

json list_of(const std::vector<std::string>& urls) {
    json tracks = json::array();
    for (std::size_t i = 0; i < urls.size(); ++i)
        tracks.push_back(track_json(urls[i], "t" + std::to_string(i)));
    return {{"tracks", tracks}, {"index", 0}, {"autoPlay", true}};
}

// Where a download that is held back part-way stands when something else happens.
enum class Held {
    opening,   // the track it belongs to is still being opened
    queued,    // it is the next track, still being opened behind one that sounds
    sounding,  // its track sounds, with the rest of the body still to come
};

const char* held_name(Held h) {
    return h == Held::opening ? "opening" : h == Held::queued ? "queued" : "sounding";
}

// Starts the list that leads to `held`; answers the set_playlist call, unanswered while a
// track is still being opened.
std::shared_ptr<test_support::CaptureSink> hold_a_download(Rig& rig, LoopbackHttp& http,
                                                           const Flac& x, Held held) {
    LoopbackHttp::Route route{200, x.bytes, "audio/flac", {}, {}};
    // Opening a FLAC file takes about a second of it.
    route.hold_after = held == Held::sounding ? x.bytes.size() * 2 / 5 : 0;
    http.route("/x.flac", route);
    std::vector<std::string> urls = {http.url("/x.flac")};
    if (held == Held::queued) urls.insert(urls.begin(), make_wav(rig.dir, "long.wav", 132300, 50));
    auto sink = send(rig, "set_playlist", list_of(urls));
    EXPECT_TRUE(eventually([&] { return !http.seen("/x.flac").empty(); }));
    if (held != Held::opening) {
        EXPECT_TRUE(eventually([&] { return has_sound(rig.alsa); }));
    }
    if (held == Held::sounding) {
        auto reply = sink->wait(std::chrono::seconds(20));
        EXPECT_TRUE(reply && reply->kind != platform::Reply::Kind::failure);
    }
    return sink;
}

bool hung_up(const LoopbackHttp& http, const std::string& path) {
    return eventually([&] {
        const auto seen = http.seen(path);
        return !seen.empty() && seen.back().client_hung_up;
    });
}

}  // namespace

TEST(Playback, ARemoteTrackSoundsBeforeItsBodyHasArrived) {
    Rig rig;
    LoopbackHttp http;
    const Flac a = make_flac(rig.dir, "a", 220500, 30);  // 5 s
    LoopbackHttp::Route route{200, a.bytes, "audio/flac", {}, {}};
    route.hold_after = a.bytes.size() * 2 / 5;
    http.route("/a.flac", route);
    // Answered once the track is open, with three fifths of its body still to come.
    rig.play_list({http.url("/a.flac")});
    ASSERT_TRUE(eventually([&] { return has_sound(rig.alsa); }));
    EXPECT_FALSE(http.seen("/a.flac").front().finished);
    EXPECT_TRUE(is_prefix(nonzero(rig.alsa.output()), a.samples));
    http.release("/a.flac");
    ASSERT_TRUE(rig.wait_index(-1));
    EXPECT_EQ(nonzero(rig.output()), a.samples);
}

TEST(Playback, ASeekIntoAPartNotDownloadedYetLandsOnTheTarget) {
    struct Case {
        const char* name;
        bool ranges;
        const char* accept_ranges;
        // With byte ranges the seek needs nothing of the held-back body; without, it reads on
        // through it.
        bool answered_while_held;
        int range_status;  // what a request for a part got; 0: none was sent
    };
    for (const Case c : {Case{"byte ranges", true, "", true, 206},
                         Case{"no word on ranges, Range ignored", false, "", false, 200},
                         Case{"Accept-Ranges: none", false, "none", false, 0}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        LoopbackHttp http;
        const Flac a = make_flac(rig.dir, "a", 220500, 31);  // 5 s
        LoopbackHttp::Route route{200, a.bytes, "audio/flac", {}, {}};
        route.ranges = c.ranges;
        route.accept_ranges = c.accept_ranges;
        route.hold_after = a.bytes.size() * 2 / 5;
        http.route("/a.flac", route);
        rig.play_list({http.url("/a.flac")}, 0, false);
        auto seek = send(rig, "seek", {{"position", 4.0}});
        const auto asked_for_a_part = [&] {
            for (const auto& seen : http.seen("/a.flac"))
                if (seen.range_from) return true;
            return false;
        };
        // Nothing is let go before the seek has reached the download.
        if (c.range_status != 0) {
            EXPECT_TRUE(eventually(asked_for_a_part));
        }
        if (!c.answered_while_held) {
            // The bytes at 4 s cannot have come yet.
            EXPECT_EQ(seek->answers(), 0);
            http.release("/a.flac");
        }
        const auto reply = seek->wait(std::chrono::seconds(20));
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->failure, "");
        EXPECT_EQ(reply->value, null);
        http.release("/a.flac");
        EXPECT_EQ(rig.ok("get_position")["position"], 4.0);
        rig.ok("play");
        ASSERT_TRUE(rig.wait_index(-1));
        expect_exactly(rig.output(),
                       std::vector<float>(a.samples.begin() + 176400 * 2, a.samples.end()));
        int status = 0;
        for (const auto& seen : http.seen("/a.flac"))
            if (seen.range_from) status = seen.status;
        EXPECT_EQ(status, c.range_status);
    }
}

TEST(Playback, RemoteTracksBackToBackComeOutAsTheExactConcatenation) {
    for (const char* ext : {"wav", "flac"}) {
        SCOPED_TRACE(ext);
        Rig rig;
        LoopbackHttp http;
        std::vector<std::string> urls;
        std::vector<std::vector<float>> samples;
        for (unsigned i = 0; i < 2; ++i) {
            const std::string name = "t" + std::to_string(i);
            const std::string wav = make_wav(rig.dir, name + ".wav", 30870, 40 + i);  // 0.7 s
            const std::string file = std::string(ext) == "wav"
                                         ? wav
                                         : encode(wav, rig.dir.file(name + ".flac"), "-c:a flac");
            LoopbackHttp::Route route{200, file_text(file), "audio/flac", {}, {}};
            route.ranges = true;
            http.route("/" + name, route);
            urls.push_back(http.url("/" + name));
            samples.push_back(as_float(test_pcm(30870, 2, 40 + i)));
        }
        rig.play_list(urls);
        ASSERT_TRUE(rig.wait_index(-1));
        expect_exactly(rig.output(), concat(samples));
    }
}

TEST(Playback, ABodyThatStallsEndsItsTrackAndTheNextOneFollows) {
    player::FetchLimits quick;
    quick.stall_timeout_s = 1;
    Rig rig(true, quick);
    LoopbackHttp http;
    const Flac a = make_flac(rig.dir, "a", 88200, 32);  // 2 s
    http.route("/a.flac", LoopbackHttp::Route{200, a.bytes, "audio/flac", {}, a.bytes.size() / 2});
    const std::string b = make_wav(rig.dir, "b.wav", 8820, 33);
    rig.play_list({http.url("/a.flac"), b});
    ASSERT_TRUE(eventually([&] { return has_sound(rig.alsa); }));
    // Nothing waits on the stalled body.
    EXPECT_EQ(rig.ok("get_volume"), json::parse(R"({"volume":100.0})"));
    ASSERT_TRUE(rig.wait_index(-1));
    const auto out = nonzero(rig.output());
    const auto second = as_float(test_pcm(8820, 2, 33));
    ASSERT_GT(out.size(), second.size());
    const auto junction = out.end() - static_cast<std::ptrdiff_t>(second.size());
    EXPECT_TRUE(std::equal(second.begin(), second.end(), junction));
    const std::vector<float> first(out.begin(), junction);
    EXPECT_FALSE(first.empty());
    EXPECT_LT(first.size(), a.samples.size());
    EXPECT_TRUE(is_prefix(first, a.samples));
}

TEST(Playback, ANewerListStopsTheDownloadsOfTheOldOne) {
    for (const Held held : {Held::opening, Held::queued, Held::sounding}) {
        SCOPED_TRACE(held_name(held));
        Rig rig;
        LoopbackHttp http;
        const Flac x = make_flac(rig.dir, "x", 220500, 34);
        auto first = hold_a_download(rig, http, x, held);
        const std::string b = make_wav(rig.dir, "b.wav", 4410, 35);
        EXPECT_EQ(rig.ok("set_playlist", list_of({b})), null);
        // The held connection is closed by the player, not by the server letting go.
        EXPECT_TRUE(hung_up(http, "/x.flac"));
        const auto reply = first->wait(std::chrono::seconds(20));
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->value, null);  // dropped quietly
        ASSERT_TRUE(rig.wait_index(-1));
        const auto out = nonzero(rig.output());
        const auto last = as_float(test_pcm(4410, 2, 35));
        ASSERT_GE(out.size(), last.size());
        EXPECT_TRUE(std::equal(last.begin(), last.end(),
                               out.end() - static_cast<std::ptrdiff_t>(last.size())));
        http.release("/x.flac");
    }
}

TEST(Playback, QuittingDoesNotWaitForADownload) {
    for (const Held held : {Held::opening, Held::queued, Held::sounding}) {
        SCOPED_TRACE(held_name(held));
        Rig rig;
        LoopbackHttp http;
        const Flac x = make_flac(rig.dir, "x", 220500, 36);
        hold_a_download(rig, http, x, held);
        std::atomic<bool> done{false};
        std::thread quitting([&] {
            rig.quit();
            done = true;
        });
        const bool quick = eventually([&] { return done.load(); });
        const bool closed = hung_up(http, "/x.flac");
        http.release("/x.flac");  // lets a quit that waits come to its end
        quitting.join();
        EXPECT_TRUE(quick) << "quitting waited for the download";
        EXPECT_TRUE(closed);
    }
}
