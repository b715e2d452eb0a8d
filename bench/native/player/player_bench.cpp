// Player figures: time from set_playlist to the first sample written to the device, decoding
// CPU per second of audio beside FFmpeg's own tool, and the gap at a junction of two tracks.
// The device is ALSA's file plugin over the null device (no sound card needed).

#include "commands/audio_player/commands.hpp"
#include "commands/audio_player/state.hpp"
#include "commands/audio_player/track_source.hpp"
#include "platform/command_table.hpp"
#include "platform/plugins/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace zelvic;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using platform::json;

namespace {

// Takes its own copy, so the caller's figures keep their order. An even count gives the mean of
// the two middle values: {10, 1, 3, 2} gives 2.5. The vector must hold at least one value, or the
// index n / 2 - 1 wraps.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The braces make the redirection cover the whole command, not just its last part. A non-zero
// status ends the benchmark, so no figure is taken from a file that was not made. Callers put
// paths in single quotes themselves.
void run(const std::string& command) {
    if (std::system(("{ " + command + "; } >/dev/null 2>&1").c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// Watches what the output thread hands to the device.
struct Probe {
    // Guards the fields below: write() fills them while the benchmark's own thread arms, waits and
    // copies.
    std::mutex mutex;
    std::condition_variable cv;
    // Set by arm() and cleared by the first write that holds sound, so each arming yields one time
    // stamp.
    bool armed = false;
    std::optional<Clock::time_point> first_sound;
    bool capturing = false;
    std::vector<float> captured;

    // Must run before the command whose sound is timed. Dropping the old time stamp keeps
    // wait_sound() from returning at once with the previous measurement.
    void arm() {
        std::lock_guard lock(mutex);
        armed = true;
        first_sound.reset();
    }
    // Returns an empty value when the timeout passes without sound. The predicate covers sound
    // that came before the wait began as well as spurious wake-ups.
    std::optional<Clock::time_point> wait_sound(std::chrono::seconds timeout) {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, timeout, [&] { return first_sound.has_value(); });
        return first_sound;
    }
};

// Passes each call on to the real device and notes in the probe what that device accepted. The
// probe is held by reference and must outlive the device.
class ProbeDevice : public player::OutputDevice {
  public:
    ProbeDevice(std::unique_ptr<player::OutputDevice> inner, Probe& probe)
        : inner_(std::move(inner)), probe_(probe) {}
    // Forwards first and looks afterwards, so only frames the inner device took are counted. Zero
    // or a negative code goes back to the caller unchanged and leaves the probe as it was.
    long write(const float* frames, std::size_t count) override {
        const long done = inner_->write(frames, count);
        if (done > 0) {
            // Read before taking the lock, so time spent waiting for the mutex is not part of the
            // figure.
            const auto now = Clock::now();
            std::lock_guard lock(probe_.mutex);
            // The device counts frames, the buffer holds interleaved floats: with two channels,
            // 100 accepted frames are 200 samples.
            const std::size_t samples =
                static_cast<std::size_t>(done) * player::device_format.channels;
            // A buffer of zeros is not sound, so silence written ahead of the track does not stop
            // the clock. The scan of the samples runs only while armed and costs nothing during
            // the rest of playback.
            if (probe_.armed && !probe_.first_sound &&
                std::any_of(frames, frames + samples, [](float s) { return s != 0.0f; })) {
                probe_.first_sound = now;
                probe_.armed = false;
                probe_.cv.notify_all();
            }
            // Takes the accepted part only; frames the caller offers again after a short write are
            // therefore not captured twice.
            if (probe_.capturing)
                probe_.captured.insert(probe_.captured.end(), frames, frames + samples);
        }
        return done;
    }
    int recover(int code) override { return inner_->recover(code); }
    std::size_t period_frames() const override { return inner_->period_frames(); }
    bool paced() override { return inner_->paced(); }

  private:
    std::unique_ptr<player::OutputDevice> inner_;
    Probe& probe_;
};

// A complete player without the application's host: its own runtime, command table and state,
// driven through the same command dispatch. The probe is the first member and so is destroyed
// last, after whatever may still write through it.
struct Player {
    Probe probe;
    platform::Runtime runtime{4, 4};
    std::shared_ptr<player::AudioPlayerState> state;
    platform::CommandTable table;

    Player() {
        auto inner = player::default_device_opener();
        // Each device opened through this function is wrapped around the same probe. The function
        // keeps `this`, so a Player must stay at its address.
        state = std::make_shared<player::AudioPlayerState>(
            [this, inner]() -> std::unique_ptr<player::OutputDevice> {
                return std::make_unique<ProbeDevice>(inner(), probe);
            });
        player::register_commands(table, state);
    }
    ~Player() {
        // The handlers go first, then the runtime shuts down, and only then is this reference to
        // the state dropped. The probe is still alive during all three steps.
        table = platform::CommandTable();
        runtime.shutdown();
        state.reset();
    }

    // A mailbox for one answer: deliver() may run on another thread, wait() blocks until it has.
    // The answer stays stored, so a second wait() returns it again.
    struct Sink : platform::ReplySink {
        void deliver(platform::Reply r) override {
            std::lock_guard lock(m);
            reply = std::move(r);
            cv.notify_all();
        }
        platform::Reply wait() {
            std::unique_lock lock(m);
            // There is no time limit here; the predicate also lets an answer through that arrived
            // before the wait.
            cv.wait(lock, [&] { return reply.has_value(); });
            return *reply;
        }
        std::mutex m;
        std::condition_variable cv;
        std::optional<platform::Reply> reply;
    };

    // Sends a command; the returned sink holds the answer when it comes.
    std::shared_ptr<Sink> send(const std::string& name, json args = json::object()) {
        // Shared between the resolver and the caller, so the mailbox is there whether the answer
        // comes during dispatch or much later.
        auto sink = std::make_shared<Sink>();
        platform::Call call;
        call.name = name;
        call.args = std::move(args);
        call.resolver = platform::Resolver(sink);
        platform::dispatch_command(table, runtime, call);
        return sink;
    }
    // Sends and blocks for the answer. A failure ends the process with status 1, so later steps
    // can rely on the command having worked.
    json must(const std::string& name, json args = json::object()) {
        auto reply = send(name, std::move(args))->wait();
        if (reply.kind == platform::Reply::Kind::failure) {
            std::fprintf(stderr, "%s failed: %s\n", name.c_str(), reply.failure.c_str());
            std::exit(1);
        }
        return reply.value;
    }
    // Builds the arguments of set_playlist: playback starts by itself at the first entry, and the
    // path or URL doubles as the track's id.
    static json playlist(const std::vector<std::string>& files) {
        json tracks = json::array();
        for (const auto& f : files)
            tracks.push_back({{"url", f},
                              {"id", f},
                              {"title", ""},
                              {"artist", ""},
                              {"album", ""},
                              {"artwork", ""}});
        return {{"tracks", tracks}, {"index", 0}, {"autoPlay", true}};
    }
    // Milliseconds from sending set_playlist to the first sample of the track at the device.
    double time_to_sound(const std::string& file) {
        // Arming comes before the clock and the clock before the command; otherwise a fast first
        // write could be missed or come out as a negative time.
        probe.arm();
        const auto start = Clock::now();
        auto sink = send("set_playlist", playlist({file}));
        const auto sound = probe.wait_sound(std::chrono::seconds(120));
        // Sound may reach the device before the command has answered. Waiting for the answer keeps
        // this command from overlapping the next one.
        sink->wait();
        if (!sound) {
            std::fprintf(stderr, "no sound from %s\n", file.c_str());
            std::exit(1);
        }
        return std::chrono::duration<double, std::milli>(*sound - start).count();
    }
};

// A media server on a slow link: serves one file on loopback at a fixed rate, with byte ranges.
class ThrottledServer {
  public:
    ThrottledServer(std::string body, double bytes_per_second)
        : body_(std::move(body)), rate_(bytes_per_second) {
        ::setenv("no_proxy", "*", 1);
    }
    // Makes a sending loop leave at its next check. The members are destroyed after this body,
    // server_ first, so a connection that is still ending can go on reading body_ and rate_.
    ~ThrottledServer() { stopping_ = true; }
    std::string url() const { return server_.url("/track.flac"); }

  private:
    // Answers one request with the headers and then the body at the set rate. Without a Range
    // header the whole file goes out as 200, with one the rest of the file from its start as 206.
    void answer(int client, const std::string& request) {
        std::size_t from = 0;
        const auto range = request.find("Range: bytes=");
        // The searched text is 13 characters long, so the number begins right after it. Parsing
        // stops at the dash: "bytes=5000-" gives 5000. An end given in the range is not read; the
        // answer runs to the end of the file.
        if (range != std::string::npos) from = std::stoull(request.substr(range + 13));
        // A start beyond the file is pulled back to its size, so the subtractions from
        // body_.size() below cannot wrap.
        from = std::min(from, body_.size());
        std::ostringstream head;
        head << (range != std::string::npos ? "HTTP/1.1 206 Partial Content\r\n"
                                            : "HTTP/1.1 200 OK\r\n")
             << "Content-Type: audio/flac\r\nAccept-Ranges: bytes\r\nContent-Length: "
             << body_.size() - from << "\r\n";
        if (range != std::string::npos)
            head << "Content-Range: bytes " << from << "-" << body_.size() - 1 << "/"
                 << body_.size() << "\r\n";
        head << "Connection: close\r\n\r\n";
        const std::string h = head.str();
        ::send(client, h.data(), h.size(), MSG_NOSIGNAL);
        // Each pause lasts until the moment the total sent so far is due, counted from this start,
        // so late wake-ups do not add up. At 2,000,000 bytes per second the first 16,384 bytes are
        // due after 8.192 ms, the fourth piece after 32.768 ms.
        const auto start = Clock::now();
        std::size_t sent = 0;
        constexpr std::size_t piece = 16 * 1024;
        while (!stopping_ && from + sent < body_.size()) {
            const std::size_t n = std::min(piece, body_.size() - from - sent);
            // The kernel may take less than a whole piece, so the count advances by what it took.
            // A client that hung up, as after `stop`, shows as an error here; MSG_NOSIGNAL keeps
            // that from raising SIGPIPE.
            const ssize_t done = ::send(client, body_.data() + from + sent, n, MSG_NOSIGNAL);
            if (done <= 0) break;
            sent += static_cast<std::size_t>(done);
            std::this_thread::sleep_until(
                start + std::chrono::duration<double>(static_cast<double>(sent) / rate_));
        }
    }

    std::string body_;
    double rate_;
    // Atomic because the destructor writes it while a connection may be reading it.
    std::atomic<bool> stopping_{false};
    // Last: its connections end before what they use goes.
    test_support::LoopbackServer server_{
        [this](int client, const std::string& request) { answer(client, request); }};
};

// Counts the calling thread alone. Work handed to other threads does not show in the difference of
// two readings.
double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// CPU seconds our decoder spends on a whole file (open, decode, gains at their defaults).
double our_decode_cpu(const std::string& file, double& audio_seconds) {
    // Taken before the file is opened, since the ffmpeg figure also includes opening its input.
    const double t0 = thread_cpu_seconds();
    auto track = player::open_track_source(file, 0.0f, 1.0f);
    std::vector<float> chunk;
    std::size_t frames = 0;
    for (;;) {
        // Samples are thrown away between reads and only the frames are counted; clear() keeps the
        // capacity, so the buffer need not be allocated anew each time.
        chunk.clear();
        const std::size_t n = track.source->read(chunk, 4096);
        if (n == 0) break;
        frames += n;
    }
    const double t1 = thread_cpu_seconds();
    // The length comes from the frames really decoded: 2,646,000 frames at 44,100 per second are
    // 60 seconds. The caller divides both decoders' CPU time by it.
    audio_seconds = static_cast<double>(frames) / track.source->format().rate;
    return t1 - t0;
}

// CPU seconds (user and system) of `ffmpeg -i FILE -f f32le -` writing to /dev/null.
double ffmpeg_decode_cpu(const std::string& file) {
    // Text still in the buffer would be copied into the child by fork and written a second time
    // when the child reopens stdout.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        // Returns only if the program could not be started. _exit then leaves without running the
        // parent's exit handlers in the child, and 127 is reported as a failure below.
        execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-i", file.c_str(), "-f", "f32le",
               "-", nullptr);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // Gives the usage of this one child with all its threads, process start included, where
    // getrusage for children would add up the runs so far.
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "ffmpeg failed on %s\n", file.c_str());
        std::exit(1);
    }
    auto secs = [](timeval tv) {
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
    };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// Decodes a file with ffmpeg to interleaved stereo floats at 44,100 Hz, the form in which
// junction_gap() looks for it in the captured output. Bytes after the last whole float are
// dropped.
std::vector<float> reference(const std::string& file, const std::string& out) {
    run("ffmpeg -nostdin -v error -y -i '" + file + "' -f f32le -ac 2 -ar 44100 '" + out + "'");
    std::ifstream in(out, std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> f(raw.size() / sizeof(float));
    std::memcpy(f.data(), raw.data(), f.size() * sizeof(float));
    return f;
}

// Finds the first place where `len` samples match exactly and returns its index in samples, not
// frames. Steps of two stay on the left channel, so `from` must be even. Writing the limit as i +
// len keeps a short `hay` from wrapping.
std::size_t find(const std::vector<float>& hay, const std::vector<float>& needle, std::size_t from,
                 std::size_t len) {
    for (std::size_t i = from; i + len <= hay.size(); i += 2)
        if (std::equal(needle.begin(), needle.begin() + static_cast<std::ptrdiff_t>(len),
                       hay.begin() + static_cast<std::ptrdiff_t>(i)))
            return i;
    return std::string::npos;
}

// Frames of silence (or of anything else) between the end of A and the start of B as they
// reached the device; 0 when B's first frame follows A's last at once. Negative: overlap.
long junction_gap(Player& player, const std::string& a, const std::string& b,
                  const std::string& scratch) {
    const auto ra = reference(a, scratch + ".a.f32");
    const auto rb = reference(b, scratch + ".b.f32");
    {
        // Frames captured for an earlier pair must go before the new playlist starts, or its
        // search could match them.
        std::lock_guard lock(player.probe.mutex);
        player.probe.captured.clear();
        player.probe.capturing = true;
    }
    player.must("set_playlist", Player::playlist({a, b}));
    for (;;) {
        // Index -1 means no track is current any more, which is taken as the end of the playlist.
        if (player.must("get_current_track")["index"] == -1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Leaves time for frames still on their way to the device before the capture is closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<float> out;
    {
        std::lock_guard lock(player.probe.mutex);
        player.probe.capturing = false;
        out = player.probe.captured;
    }
    // Counted in samples: 128 stereo frames. Both references must be longer than this.
    const std::size_t probe_len = 256;
    // The last stretch of A, and the first stretch of B that is not silent.
    const std::size_t a_tail = ra.size() - probe_len;
    // Zeros would match any silence between the tracks, so the search uses the first part of B
    // that has sound. The index is then rounded down to the start of its frame: 1001 becomes 1000.
    std::size_t b_head = 0;
    while (b_head < rb.size() && rb[b_head] == 0.0f) ++b_head;
    b_head &= ~std::size_t{1};
    const std::vector<float> tail(ra.begin() + static_cast<std::ptrdiff_t>(a_tail), ra.end());
    const std::vector<float> head(rb.begin() + static_cast<std::ptrdiff_t>(b_head),
                                  rb.begin() + static_cast<std::ptrdiff_t>(b_head + probe_len));
    const std::size_t at_a = find(out, tail, 0, probe_len);
    // A million stands for "stretch not found" and is not a measured gap.
    if (at_a == std::string::npos) return 1'000'000;
    const std::size_t a_end = at_a + probe_len;
    // Starts at A's last stretch instead of its end, so a B that begins up to 128 frames early is
    // still found and gives a negative result.
    const std::size_t at_b = find(out, head, a_end > probe_len ? a_end - probe_len : 0, probe_len);
    if (at_b == std::string::npos) return 1'000'000;
    // Goes back from the matched stretch to where B's first sample would lie. With A ending at
    // 264,600 and b_head 10, a match at 264,610 gives a gap of 0 and one at 264,810 gives 200
    // samples, or 100 frames. Signed types allow the overlap case.
    const long b_start = static_cast<long>(at_b) - static_cast<long>(b_head);
    return (b_start - static_cast<long>(a_end)) / 2;
}

}  // namespace

int main() {
    // Must come out as at least 1, since median() gets one value per run.
    const int runs = std::getenv("RUNS") ? std::atoi(std::getenv("RUNS")) : 15;
    // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
    char pattern[] = "/tmp/zelvic-player-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    const std::string conf = (dir / "asound.conf").string();
    // The temporary stream closes at the end of this statement, so the file is complete before
    // ALSA reads it.
    std::ofstream(conf) << "pcm.!default { type file slave { pcm { type null } } file "
                           "\"/dev/null\" format \"raw\" }\n";
    // Has to be set before the first device is opened, as ALSA finds its configuration through it.
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);

    // A minute of music-like material (tones over noise), then the encoded forms.
    const std::string wav = (dir / "minute.wav").string();
    run("sox -n -r 44100 -c 2 -b 16 '" + wav +
        "' synth 60 pinknoise synth 60 sine mix 330 vol 0.5");
    const std::string flac = (dir / "minute.flac").string();
    const std::string mp3 = (dir / "minute.mp3").string();
    run("ffmpeg -nostdin -v error -y -i '" + wav + "' -c:a flac '" + flac + "'");
    run("ffmpeg -nostdin -v error -y -i '" + wav + "' -c:a libmp3lame -b:a 256k '" + mp3 + "'");
    const std::string short_wav = (dir / "short.wav").string();
    run("sox -n -r 44100 -c 2 -b 16 '" + short_wav +
        "' synth 3 pinknoise synth 3 sine mix 440 vol 0.5");
    const std::string a_flac = (dir / "a.flac").string(), b_flac = (dir / "b.flac").string();
    const std::string a_mp3 = (dir / "a.mp3").string(), b_mp3 = (dir / "b.mp3").string();
    // B is A played backwards: equal in length and loudness but with other samples, so the two can
    // be told apart in the captured output.
    run("sox '" + short_wav + "' '" + (dir / "b.wav").string() + "' reverse");
    run("ffmpeg -nostdin -v error -y -i '" + short_wav + "' -c:a flac '" + a_flac + "'");
    run("ffmpeg -nostdin -v error -y -i '" + (dir / "b.wav").string() + "' -c:a flac '" + b_flac +
        "'");
    run("ffmpeg -nostdin -v error -y -i '" + short_wav + "' -c:a libmp3lame '" + a_mp3 + "'");
    run("ffmpeg -nostdin -v error -y -i '" + (dir / "b.wav").string() + "' -c:a libmp3lame '" +
        b_mp3 + "'");

    std::printf(
        "decoding CPU per second of audio (median of %d, milliseconds; ffmpeg -i FILE -f f32le "
        "-):\n",
        runs);
    for (const auto& [name, file] : {std::pair{"FLAC", flac}, std::pair{"MP3", mp3}}) {
        std::vector<double> ours, theirs;
        double audio = 0;
        for (int i = 0; i < runs; ++i) {
            // The two decoders take turns, so a change in the machine's speed during the runs
            // touches both.
            ours.push_back(our_decode_cpu(file, audio));
            theirs.push_back(ffmpeg_decode_cpu(file));
        }
        // Seconds of CPU per file become milliseconds per second of audio: 0.12 s for a 60 s file
        // is 2 ms.
        const double o = median(ours) / audio * 1000, t = median(theirs) / audio * 1000;
        std::printf("  %-4s zelvic %.3f, ffmpeg %.3f, ratio %.2f\n", name, o, t, o / t);
    }

    {
        std::vector<double> cold;
        // A new Player each round makes the device open again every time. At least three rounds
        // are run: RUNS of 15 gives 5, RUNS of 6 gives 3.
        for (int i = 0; i < std::max(3, runs / 3); ++i) {
            Player fresh;
            cold.push_back(fresh.time_to_sound(flac));
        }
        Player player;
        player.time_to_sound(flac);  // the device is open from here on
        std::vector<double> warm;
        for (int i = 0; i < runs; ++i) {
            player.must("stop");
            // Gives the stop time to take effect; a late write of the old track after arm() would
            // pass for the first sound of the new one.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            warm.push_back(player.time_to_sound(flac));
        }
        std::printf(
            "set_playlist to the first sample written to the device, local FLAC (median, "
            "milliseconds):\n");
        std::printf(
            "  device already open %.2f (of %d), first use with the device opening %.2f (of %zu)\n",
            median(warm), runs, median(cold), cold.size());
        player.must("stop");

        // A long FLAC from a media server on a slow link.
        const std::string long_wav = (dir / "long.wav").string();
        const std::string long_flac = (dir / "long.flac").string();
        run("sox -n -r 44100 -c 2 -b 16 '" + long_wav +
            "' synth 480 pinknoise synth 480 sine mix 330 vol 0.5");
        run("ffmpeg -nostdin -v error -y -i '" + long_wav + "' -c:a flac '" + long_flac + "'");
        // Eight minutes of 16-bit stereo are about 85 MB, and only the FLAC is needed from here
        // on.
        fs::remove(long_wav);
        std::ifstream in(long_flac, std::ios::binary);
        std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        constexpr double rate = 2e6;
        std::vector<double> remote;
        for (int i = 0; i < std::max(3, runs / 3); ++i) {
            // A new server for each round, with the player already warm, so the opening of the
            // device stays out of this figure. The player is stopped before the server goes at the
            // end of the round.
            ThrottledServer server(body, rate);
            remote.push_back(player.time_to_sound(server.url()));
            player.must("stop");
        }
        std::printf(
            "set_playlist to the first sample written to the device, HTTP FLAC of %.1f MB sent "
            "at %.0f MB/s on loopback (median of %zu, milliseconds):\n  %.2f\n",
            static_cast<double>(body.size()) / 1e6, rate / 1e6, remote.size(), median(remote));

        std::printf("gap at a junction of two tracks (frames; 0 means none):\n");
        // The two calls may run in either order but not at once, so they can share the player.
        // Separate scratch names keep their reference files apart.
        std::printf("  FLAC %ld, MP3 %ld\n",
                    junction_gap(player, a_flac, b_flac, (dir / "flac").string()),
                    junction_gap(player, a_mp3, b_mp3, (dir / "mp3").string()));
    }
    // Comes after the block that owns the player, so playback is over when its files are removed.
    fs::remove_all(dir);
    return 0;
}
