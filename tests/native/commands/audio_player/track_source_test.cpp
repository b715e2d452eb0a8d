/*
 * Opens tracks from local files and from a loopback HTTP server, reads their sample sources to the
 * end and compares the floats with the encoded samples or with ffmpeg's own decode. Opening and
 * reading both report trouble as a PlayerError, whose text the tests compare in full or by its
 * start. Each test makes its fixtures in its own TempDir, so no test depends on another's files.
 * Samples are interleaved stereo, so positions in a vector are twice the frame number. Most
 * comparisons are exact, without a tolerance, because 16-bit samples scaled by 1/32768 fit a float
 * without rounding.
 */
#include "commands/audio_player/track_source.hpp"
#include "commands/audio_player/gain.hpp"
#include "player_rig.hpp"

#include <gtest/gtest.h>

using namespace zelvic;
using namespace zelvic::player_test;
using player::open_track_source;
using player::PlayerError;

namespace {

// Each read appends to `out`, so the vector ends up holding everything from the source's current
// position on. A return of 0 is the end; a PlayerError thrown midway passes through and the
// samples gathered are lost.
std::vector<float> read_all(player::SampleSource& source) {
    std::vector<float> out;
    while (source.read(out, 4096) > 0) {
    }
    return out;
}

// Only PlayerError is turned into text; another exception type escapes and fails the test. The
// fixed text for success matches no expected message, so a call that wrongly succeeds shows up in
// the comparison.
std::string failure_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const PlayerError& e) {
        return e.what();
    }
    return "(no failure)";
}

bool starts_with(const std::string& s, const std::string& prefix) {
    // Searching backwards from position 0 can match only at the very start, so the rest of the
    // text is not scanned.
    return s.rfind(prefix, 0) == 0;
}

}  // namespace

namespace {

// Containers whose encoder delay and padding the player trims itself.
bool trimmed_here(const std::string& file) {
    // These are the bare names from the case table, not full paths; renaming a row there without
    // changing it here moves it to the strict comparison.
    return file == "aac.m4a" || file == "alac.m4a" || file == "vorbis.ogg";
}

}  // namespace

TEST(TrackSource, EveryListedContainerAndCodecDecodesAsFfmpegDoes) {
    TempDir dir;
    // One second of sound, with 440 Hz in the first channel and 880 Hz in the second, so swapped
    // channels would not compare equal.
    const auto pcm = tone_pcm(44100, 2, 44100, 440);
    const std::string wav = dir.file("tone.wav");
    write_wav(wav, pcm, 44100, 2);
    struct Case {
        const char* file;
        const char* args;
        bool lossless;  // decodes to exactly the samples encoded
    };
    // The file extension picks the container ffmpeg writes and the arguments pick the codec. The
    // same codec may appear in several containers, since trimming can differ between them: Vorbis
    // is compared one way in Ogg and another in WebM.
    const std::vector<Case> cases = {
        {"pcm.wav", "-c:a pcm_s16le", true},      {"pcm.aiff", "-c:a pcm_s16be", true},
        {"ima.wav", "-c:a adpcm_ima_wav", false}, {"ms.wav", "-c:a adpcm_ms", false},
        {"vorbis.ogg", "-c:a libvorbis", false},  {"flac.ogg", "-c:a flac", true},
        {"flac.mkv", "-c:a flac", true},          {"pcm.mkv", "-c:a pcm_s16le", true},
        {"mp2.mkv", "-c:a mp2", false},           {"vorbis.webm", "-c:a libvorbis", false},
        {"aac.m4a", "-c:a aac", false},           {"alac.m4a", "-c:a alac", true},
        {"alac.caf", "-c:a alac", true},          {"pcm.caf", "-c:a pcm_s16le", true},
        {"adts.aac", "-c:a aac", false},          {"lame.mp3", "-c:a libmp3lame", false},
        {"plain.flac", "-c:a flac", true},
    };
    const auto original = as_float(pcm);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = encode(wav, dir.file(c.file), c.args);
        auto track = open_track_source(file, 0.0f, 1.0f);
        EXPECT_EQ(track.source->format(), (player::AudioFormat{44100, 2}));
        // Stops the test here when there is no duration, because the next line dereferences it.
        ASSERT_TRUE(track.duration.has_value());
        // The margin of 0.06 s is 2646 frames at 44100 Hz, which leaves room for the delay and
        // padding that lossy encoders add.
        EXPECT_NEAR(track.duration->as_secs_f64(), 1.0, 0.06);
        const auto decoded = read_all(*track.source);
        const auto reference = reference_decode(file, dir);
        if (trimmed_here(c.file)) {
            // FFmpeg's frames, cut to the length encoded (its own cut is off by a few).
            EXPECT_EQ(decoded.size(), original.size());
            // Either side may be the longer one, so only the shared length is compared and neither
            // vector is read past its end.
            const std::size_t n = std::min(decoded.size(), reference.size());
            EXPECT_TRUE(std::equal(decoded.begin(),
                                   decoded.begin() + static_cast<std::ptrdiff_t>(n),
                                   reference.begin()));
        } else {
            // Comparing whole vectors checks the length too, so any padding ffmpeg keeps must be
            // kept here as well.
            EXPECT_EQ(decoded, reference);
        }
        if (c.lossless) {
            EXPECT_EQ(decoded, original);
        }
        // The tone peaks at 12000/32768, about 0.37. This catches a decode to near silence that
        // happens to agree with an equally quiet reference.
        EXPECT_GT(peak(decoded), 0.3f);
    }
}

TEST(TrackSource, DataIsProbedNotTheName) {
    TempDir dir;
    const auto pcm = test_pcm(4410, 2, 1);
    write_wav(dir.file("a.wav"), pcm, 44100, 2);
    // "-f flac" overrides the container ffmpeg would choose from the .mp3 ending, so name and
    // content disagree.
    const std::string file = encode(dir.file("a.wav"), dir.file("really-flac.mp3"), "-f flac");
    auto track = open_track_source(file, 0.0f, 1.0f);
    EXPECT_EQ(read_all(*track.source), as_float(pcm));
}

TEST(TrackSource, FailureTexts) {
    TempDir dir;
    std::ofstream(dir.file("empty.flac")).close();
    std::ofstream(dir.file("text.mp3")) << "this is not audio at all, just some words in a file\n";
    std::ofstream(dir.file("list.ffconcat")) << "ffconcat version 1.0\nfile 'other.wav'\n";
    write_wav(dir.file("tone.wav"), tone_pcm(4410, 2, 44100, 440), 44100, 2);
    // This file and the next are well-formed audio, so they must be turned down for their codec or
    // container and not for damaged data.
    encode(dir.file("tone.wav"), dir.file("opus.ogg"), "-c:a libopus");
    encode(dir.file("tone.wav"), dir.file("sun.au"), "-f au");
    struct Case {
        std::string location;
        std::string text;  // the whole text, or its start when `prefix`
        bool prefix;
    };
    // Texts that are fixed are compared whole, system error number included; where the decoder's
    // detail follows, only the start is.
    const std::vector<Case> cases = {
        {dir.file("missing.flac"), "File error: No such file or directory (os error 2)", false},
        {"", "File error: No such file or directory (os error 2)", false},
        // The remote test is case-sensitive: this is a (missing) file path.
        {"HTTP://127.0.0.1/track.flac", "File error: No such file or directory (os error 2)",
         false},
        {dir.path().string(), "File error: Is a directory (os error 21)", false},
        {dir.file("empty.flac"), "Decode error: ", true},
        {dir.file("text.mp3"), "Decode error: ", true},
        {dir.file("opus.ogg"), "Decode error: unsupported codec: opus", false},
        {dir.file("sun.au"), "Decode error: unsupported container format: Sun AU", false},
        // A playlist that would open other files is not a container a track may use.
        {dir.file("list.ffconcat"),
         "Decode error: unsupported container format: Virtual concatenation script", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        const std::string text = failure_of([&] { open_track_source(c.location, 0.0f, 1.0f); });
        if (c.prefix)
            EXPECT_TRUE(starts_with(text, c.text)) << text;
        else
            EXPECT_EQ(text, c.text);
    }
}

TEST(TrackSource, MissingPermissionIsAFileError) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempDir dir;
    write_wav(dir.file("locked.wav"), test_pcm(100, 2, 1), 44100, 2);
    // The folder stays writable, so TempDir can still delete the file: removal needs rights on the
    // folder, not on the file.
    fs::permissions(dir.file("locked.wav"), fs::perms::none);
    EXPECT_EQ(failure_of([&] { open_track_source(dir.file("locked.wav"), 0.0f, 1.0f); }),
              "File error: Permission denied (os error 13)");
}

TEST(TrackSource, GainsAreBuiltIntoTheSamples) {
    TempDir dir;
    const auto pcm = test_pcm(2000, 2, 7);
    write_wav(dir.file("a.wav"), pcm, 44100, 2);
    const auto original = as_float(pcm);
    struct Case {
        float db;
        float normalized;
    };
    for (const Case c : {Case{0, 1}, Case{0, 0.5f}, Case{40, 1}, Case{-6, 0.75f}, Case{0, 0}}) {
        SCOPED_TRACE(std::to_string(c.db) + " dB, normalized " + std::to_string(c.normalized));
        auto track = open_track_source(dir.file("a.wav"), c.db, c.normalized);
        const auto decoded = read_all(*track.source);
        // The loop below indexes `original` by the decoded length, so unequal sizes have to end
        // the test first.
        ASSERT_EQ(decoded.size(), original.size());
        const float g = player::perceptual_gain(c.normalized);
        const float d = player::decibel_gain(c.db);
        std::size_t wrong = 0;
        // The samples are compared exactly, so the grouping matters: float products round at each
        // step, and multiplying the two gains together first could change the last bit.
        for (std::size_t i = 0; i < decoded.size(); ++i)
            if (decoded[i] != (original[i] * g) * d) ++wrong;
        EXPECT_EQ(wrong, 0u);
    }
    // 40 dB is a factor of 100, and nothing clamps the result.
    auto loud = open_track_source(dir.file("a.wav"), 40, 1);
    // The noise reaches at most 16499/32768, about 0.5, so a factor of 100 brings it near 50.
    // Passing 40 takes a sample above 13107, while output clamped to 1.0 would fail.
    EXPECT_GT(peak(read_all(*loud.source)), 40.0f);
}

TEST(TrackSource, SeekLandsOnTheTarget) {
    TempDir dir;
    // Noise hardly repeats, so a seek that lands even one frame off gives a mismatch, which a
    // steady tone might hide.
    const auto pcm = test_pcm(44100, 2, 3);
    write_wav(dir.file("a.wav"), pcm, 44100, 2);
    const auto original = as_float(pcm);
    encode(dir.file("a.wav"), dir.file("a.flac"), "-c:a flac");
    for (const char* name : {"a.wav", "a.flac"}) {
        SCOPED_TRACE(name);
        auto track = open_track_source(dir.file(name), 0.0f, 1.0f);
        EXPECT_TRUE(track.seekable);
        std::vector<float> head;
        track.source->read(head, 1000);  // play a little first
        track.source->seek(std::chrono::milliseconds(500));
        const auto rest = read_all(*track.source);
        // 500 ms at 44100 Hz is frame 22050, or sample 44100 of the interleaved vector.
        const std::vector<float> expected(original.begin() + 22050 * 2, original.end());
        EXPECT_EQ(rest, expected);
        // From the very end, back to near the end.
        track.source->seek(std::chrono::milliseconds(900));
        const auto tail = read_all(*track.source);
        // 900 ms is frame 39690, which leaves 4410 frames, or 8820 samples. It also shows that a
        // source already read to its end can be started again by seeking.
        EXPECT_EQ(tail, std::vector<float>(original.begin() + 39690 * 2, original.end()));
        // Past the end: the source simply ends.
        track.source->seek(std::chrono::seconds(5));
        EXPECT_TRUE(read_all(*track.source).empty());
    }
}

TEST(TrackSource, DurationIsAbsentWhenTheContainerHasNone) {
    TempDir dir;
    write_wav(dir.file("a.wav"), tone_pcm(22050, 2, 44100, 330), 44100, 2);
    // Writing to a pipe keeps ffmpeg from going back to fill in the duration in the Matroska
    // header. The inner redirection to the file takes precedence over the one run() puts around
    // the whole command.
    run("ffmpeg -nostdin -v error -y -i '" + dir.file("a.wav") + "' -c:a flac -f matroska - > '" +
        dir.file("live.mkv") + "'");
    auto track = open_track_source(dir.file("live.mkv"), 0.0f, 1.0f);
    EXPECT_FALSE(track.duration.has_value());
    // A missing duration must not shorten the track: all 22050 frames still come out.
    EXPECT_EQ(read_all(*track.source).size(), 22050u * 2);
}

TEST(TrackSource, RemoteTracksAreReadOverHttp) {
    TempDir dir;
    const auto pcm = test_pcm(8000, 2, 5);
    write_wav(dir.file("a.wav"), pcm, 44100, 2);
    const std::string flac = file_text(encode(dir.file("a.wav"), dir.file("a.flac"), "-c:a flac"));
    LoopbackHttp http;
    http.route("/a.flac", LoopbackHttp::Route{200, flac, "audio/flac", {}, {}});
    http.route("/error.flac", LoopbackHttp::Route{500, flac, "audio/flac", {}, {}});
    // The header announces the full length, but only 100 bytes follow before the server goes
    // quiet.
    http.route("/stall.flac", LoopbackHttp::Route{200, flac, "audio/flac", {}, std::size_t{100}});

    // The status is not looked at: a body is a body.
    for (const char* path : {"/a.flac", "/error.flac"}) {
        SCOPED_TRACE(path);
        auto track = open_track_source(http.url(path), 0.0f, 1.0f);
        EXPECT_EQ(read_all(*track.source), as_float(pcm));
    }

    // A 404 page arrives and then fails to decode.
    EXPECT_TRUE(starts_with(failure_of([&] { open_track_source(http.url("/nothing.flac"), 0, 1); }),
                            "Decode error: "));

    // One second is far below the 30 seconds the server stays silent, so it is the client that
    // gives up.
    player::FetchLimits quick;
    quick.stall_timeout_s = 1;
    player::FetchLimits small;
    small.max_bytes = 1000;
    // The server is destroyed when the lambda returns, leaving a port number with no listener of
    // this test behind it. stoi reads the digits after the host and ignores what follows them.
    const int closed_port = [] {
        LoopbackHttp gone;
        return std::stoi(gone.url("").substr(std::string("http://127.0.0.1:").size()));
    }();
    struct Case {
        std::string location;
        player::FetchLimits limits;
        std::string prefix;
    };
    // A request that gets no response is a network error; a response whose body stalls or grows
    // too large is a download error.
    const std::vector<Case> cases = {
        {"http://127.0.0.1:" + std::to_string(closed_port) + "/a.flac", {}, "Network error: "},
        {"http music/a.flac", {}, "Network error: "},  // a relative path that looks remote
        {"httpx://127.0.0.1/a.flac", {}, "Network error: "},
        {http.url("/stall.flac"), quick, "Download error: "},
        {http.url("/a.flac"), small, "Download error: the track is larger than 1000 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        const std::string text =
            failure_of([&] { open_track_source(c.location, 0.0f, 1.0f, c.limits); });
        EXPECT_TRUE(starts_with(text, c.prefix)) << text;
    }
}

TEST(TrackSource, ABodyThatStallsMidTrackEndsWithTheStallText) {
    TempDir dir;
    const auto pcm = as_float(test_pcm(88200, 2, 6));
    write_wav(dir.file("a.wav"), test_pcm(88200, 2, 6), 44100, 2);
    const std::string flac = file_text(encode(dir.file("a.wav"), dir.file("a.flac"), "-c:a flac"));
    LoopbackHttp http;
    // Half the body is enough to open the track and decode its first part, so the stall surfaces
    // in a later read and not in open_track_source.
    http.route("/a.flac", LoopbackHttp::Route{200, flac, "audio/flac", {}, flac.size() / 2});
    player::FetchLimits quick;
    quick.stall_timeout_s = 1;
    auto track = open_track_source(http.url("/a.flac"), 0.0f, 1.0f, quick);
    std::vector<float> got;
    // `got` is captured by reference, so the samples from the reads before the failure remain
    // available for the checks below.
    const std::string text = failure_of([&] {
        while (track.source->read(got, 4096) > 0) {
        }
    });
    EXPECT_TRUE(starts_with(text, "Download error: Operation too slow")) << text;
    // What came before the stall played as it was, and after the failure the source ends.
    EXPECT_FALSE(got.empty());
    // Being shorter than the full track also keeps the std::equal below, which takes no end for
    // its second range, inside `pcm`.
    EXPECT_LT(got.size(), pcm.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), pcm.begin()));
    // The error is reported once; a second throw here would escape, as this call is outside
    // failure_of.
    EXPECT_EQ(track.source->read(got, 4096), 0u);
}
