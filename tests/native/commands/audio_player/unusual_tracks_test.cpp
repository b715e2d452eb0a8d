// Tracks and devices that are out of the ordinary: each fails its own call with the page's text,
// and the player goes on with what it was doing.

#include "commands/audio_player/engine.hpp"
#include "player_rig.hpp"

#include <sys/stat.h>

#include <future>

using namespace zelvic;
using namespace zelvic::player_test;

namespace {

const json null = nullptr;

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

// An RF64 file whose header claims 2^62 frames at 8 kHz (some 18 million years); its data is
// a tenth of a second.
std::string write_endless_rf64(const TempDir& dir) {
    const std::string path = dir.file("endless.wav");
    std::ofstream out(path, std::ios::binary);
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u64 = [&](std::uint64_t v) { out.write(reinterpret_cast<const char*>(&v), 8); };
    out.write("RF64", 4);
    u32(0xFFFFFFFF);
    out.write("WAVEds64", 8);
    u32(28);
    u64(0);
    u64(1ull << 62);  // data size
    u64(1ull << 62);  // frames
    u32(0);
    out.write("fmt ", 4);
    u32(16);
    u16(1);
    u16(1);
    u32(8000);
    u32(8000);
    u16(1);
    u16(8);
    out.write("data", 4);
    u32(0xFFFFFFFF);
    for (int i = 0; i < 800; ++i) out.put(static_cast<char>(20 + (i * 37) % 200));
    return path;
}

}  // namespace

TEST(UnusualTracks, AFormatTheOutputCannotTakeFailsAndWhatSoundsGoesOn) {
    PlayerRig rig;
    const std::string a = make_wav(rig.dir, "a.wav", 88200, 1);
    struct Case {
        const char* name;
        unsigned channels;
        unsigned rate;
    };
    std::vector<std::string> files;
    for (const Case& c :
         {Case{"9ch", 9, 44100}, Case{"12ch", 12, 44100}, Case{"32ch", 32, 44100},
          Case{"64ch", 64, 44100}, Case{"100ch", 100, 44100}, Case{"2GHz", 2, 2'000'000'000u}}) {
        files.push_back(rig.dir.file(std::string(c.name) + ".wav"));
        write_wav(files.back(), test_pcm(4410, c.channels, 2), c.rate, c.channels);
    }
    rig.play_list({a});
    rig.wait_output(4410);
    for (const std::string& file : files) {
        for (const char* command : {"load", "load_next"}) {
            SCOPED_TRACE(std::string(command) + " " + file);
            const Answer answer = rig(command, {{"path", file}, {"id", "x"}});
            // Down-mixed where the resampler can; otherwise the track's own failure.
            if (!answer.ok) {
                EXPECT_TRUE(starts_with(answer.failure, "Decode error: ")) << answer.failure;
            }
            EXPECT_EQ(rig.ok("get_volume"), json::parse(R"({"volume":100.0})"));
        }
    }
    // The first track played on to its end, untouched.
    ASSERT_TRUE(rig.wait_index(-1));
    EXPECT_EQ(nonzero(rig.output()), as_float(test_pcm(88200, 2, 1)));
    // Nothing was poisoned: a new list plays.
    const std::string b = make_wav(rig.dir, "b.wav", 4410, 3);
    const std::size_t mark = rig.output().size();
    rig.play_list({b});
    ASSERT_TRUE(rig.wait_index(-1));
    const auto out = rig.output();
    expect_exactly(std::vector<float>(out.begin() + static_cast<std::ptrdiff_t>(mark), out.end()),
                   as_float(test_pcm(4410, 2, 3)));
}

TEST(UnusualTracks, WhatIsNotARegularFileFailsAtOnce) {
    PlayerRig rig;
    const std::string fifo = rig.dir.file("pipe.flac");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string failure;
    };
    for (const Case& c : {Case{fifo, "File error: not a regular file"},
                          Case{"/dev/zero", "File error: not a regular file"}}) {
        for (const char* command : {"load", "load_next"}) {
            SCOPED_TRACE(std::string(command) + " " + c.path);
            EXPECT_EQ(rig(command, {{"path", c.path}, {"id", "x"}}).failure, c.failure);
        }
    }
    // Nothing is left waiting on the pipe: the player closes at once.
    rig.quit();
}

TEST(UnusualTracks, AnEndlessDurationIsHeldAtTheLargestOne) {
    PlayerRig rig;
    EXPECT_EQ(rig.ok("load", {{"path", write_endless_rf64(rig.dir)}, {"id", "x"}}), null);
    EXPECT_EQ(rig.ok("get_position")["duration"].get<double>(), 18446744073.709549568);
}

TEST(UnusualTracks, ADeviceSlowToOpenHoldsUpNoOtherCommand) {
    TempDir dir;
    AlsaCapture alsa(dir);
    std::promise<void> gate;
    std::shared_future<void> open_now = gate.get_future().share();
    std::atomic<bool> opening{false};
    auto state =
        std::make_shared<player::AudioPlayerState>([&, inner = player::default_device_opener()] {
            opening = true;
            open_now.wait();
            return inner();
        });
    platform::CommandTable table;
    platform::Runtime runtime{4, 4};
    player::register_commands(table, state);
    const std::string a = make_wav(dir, "a.wav", 4410, 4);
    auto [c, sink] = test_support::make_call(
        "set_playlist", {{"tracks", {track_json(a, "a")}}, {"index", 0}, {"autoPlay", true}});
    ASSERT_TRUE(platform::dispatch_command(table, runtime, c));
    ASSERT_TRUE(eventually([&] { return opening.load(); }));
    const Answer volume = call(table, runtime, "get_volume", {}, std::chrono::seconds(5));
    EXPECT_EQ(volume.value, json::parse(R"({"volume":100.0})")) << volume.failure;
    EXPECT_EQ(
        call(table, runtime, "get_playlist", {}, std::chrono::seconds(5)).value["tracks"].size(),
        1u);
    gate.set_value();
    auto reply = sink->wait(std::chrono::seconds(20));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->kind, platform::Reply::Kind::value);
    runtime.shutdown();
    state.reset();
}

TEST(UnusualTracks, AFailureAfterAnAdvanceReachesTheNextPoll) {
    PlayerRig rig;
    const std::string a = make_wav(rig.dir, "a.wav", 4410, 5);
    const std::string b = make_wav(rig.dir, "b.wav", 88200, 6);
    rig.play_list({a, b, rig.dir.file("gone.flac")});
    // Well into the second track: the output layer's advance queued the missing third by now,
    // with no poll in between.
    rig.wait_output((4410 + 44100) * 2);
    // The advance may still be loading it: one of the next polls reports the failure.
    std::string failure;
    EXPECT_TRUE(eventually([&] {
        failure = rig("get_current_track").failure;
        return !failure.empty();
    }));
    EXPECT_EQ(failure, "File error: No such file or directory (os error 2)");
    // Reported once; the advance itself stands.
    EXPECT_EQ(rig.index(), 1);
}
