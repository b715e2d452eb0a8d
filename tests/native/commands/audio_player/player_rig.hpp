#pragma once

// Rigs for the player's tests: fixtures made with sox and ffmpeg in a temporary folder, ALSA's
// file plugin as the output device, and a small HTTP server on loopback.

#include "commands/audio_player/commands.hpp"
#include "commands/audio_player/state.hpp"
#include "helpers/capture.hpp"
#include "platform/command_table.hpp"
#include "platform/plugins/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zelvic::player_test {

namespace fs = std::filesystem;
using platform::json;

class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "zelvic-player-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    fs::path path_;
};

// Runs a shell command line; throws when it fails.
inline void run(const std::string& command) {
    if (std::system(("{ " + command + "; } >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

// Interleaved 16-bit frames that are never zero, so where a track starts and ends in the
// device's output can be told apart from silence.
inline std::vector<std::int16_t> test_pcm(std::size_t frames, unsigned channels, unsigned seed) {
    std::vector<std::int16_t> pcm(frames * channels);
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        const int v = static_cast<int>((x >> 16) % 16000) + 500;  // 500..16499
        pcm[i] = static_cast<std::int16_t>((x & 1) ? v : -v);
    }
    return pcm;
}

// A tone, for lossy codecs (noise does not survive them recognisably).
inline std::vector<std::int16_t> tone_pcm(std::size_t frames, unsigned channels, unsigned rate,
                                          double hz) {
    std::vector<std::int16_t> pcm(frames * channels);
    for (std::size_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < channels; ++c)
            pcm[i * channels + c] = static_cast<std::int16_t>(
                12000 * std::sin(2 * M_PI * hz * (c + 1) * static_cast<double>(i) / rate + 0.7));
    return pcm;
}

inline void write_wav(const std::string& path, const std::vector<std::int16_t>& pcm, unsigned rate,
                      unsigned channels) {
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const std::uint32_t data = static_cast<std::uint32_t>(pcm.size() * 2);
    out.write("RIFF", 4);
    u32(36 + data);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(static_cast<std::uint16_t>(channels));
    u32(rate);
    u32(rate * channels * 2);
    u16(static_cast<std::uint16_t>(channels * 2));
    u16(16);
    out.write("data", 4);
    u32(data);
    out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(data));
}

inline std::vector<float> as_float(const std::vector<std::int16_t>& pcm) {
    std::vector<float> f(pcm.size());
    for (std::size_t i = 0; i < pcm.size(); ++i)
        f[i] = static_cast<float>(pcm[i]) * (1.0f / 32768.0f);
    return f;
}

// Encodes a WAV file with ffmpeg's arguments (for example "-c:a flac").
inline std::string encode(const std::string& wav, const std::string& out, const std::string& args) {
    run("ffmpeg -nostdin -v error -y -i '" + wav + "' " + args + " '" + out + "'");
    return out;
}

inline std::vector<float> read_floats(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> f(raw.size() / sizeof(float));
    if (!f.empty()) std::memcpy(f.data(), raw.data(), f.size() * sizeof(float));
    return f;
}

// What ffmpeg's own tool decodes a file to, as interleaved floats in the device format.
inline std::vector<float> reference_decode(const std::string& file, const TempDir& dir,
                                           const std::string& extra = "") {
    const std::string out =
        dir.file("reference-" + std::to_string(std::hash<std::string>{}(file)) + ".f32");
    run("ffmpeg -nostdin -v error -y -i '" + file + "' " + extra + " -f f32le -ac 2 -ar 44100 '" +
        out + "'");
    return read_floats(out);
}

inline std::size_t first_nonzero(const std::vector<float>& s, std::size_t from = 0) {
    for (std::size_t i = from; i < s.size(); ++i)
        if (s[i] != 0.0f) return i;
    return s.size();
}

inline std::size_t last_nonzero_end(const std::vector<float>& s) {
    for (std::size_t i = s.size(); i > 0; --i)
        if (s[i - 1] != 0.0f) return i;
    return 0;
}

// Where `expected` sits in `output`: aligned by their first non-zero samples. Returns the
// offset, or nothing when it does not fit.
inline std::optional<std::size_t> align(const std::vector<float>& output,
                                        const std::vector<float>& expected) {
    const std::size_t e = first_nonzero(expected);
    const std::size_t o = first_nonzero(output);
    if (o == output.size() || e == expected.size() || o < e) return std::nullopt;
    return o - e;
}

// Counts samples of `output` from `offset` on that differ from `expected`.
inline std::size_t mismatches(const std::vector<float>& output, std::size_t offset,
                              const std::vector<float>& expected, float tolerance = 0.0f) {
    std::size_t bad = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (offset + i >= output.size()) return bad + (expected.size() - i);
        if (std::fabs(output[offset + i] - expected[i]) > tolerance) ++bad;
    }
    return bad;
}

inline float peak(const std::vector<float>& s, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    float p = 0;
    for (std::size_t i = from; i < std::min(to, s.size()); ++i) p = std::max(p, std::fabs(s[i]));
    return p;
}

// ALSA's default device made a file: everything played lands in `output()` as raw floats.
class AlsaCapture {
  public:
    explicit AlsaCapture(const TempDir& dir, bool with_device = true)
        : out_(dir.file("device.raw")) {
        config_ = dir.file("asound.conf");
        std::ofstream conf(config_);
        if (with_device)
            conf << "pcm.!default { type file slave { pcm { type null } } file \"" << out_
                 << "\" format \"raw\" }\n";
        conf.close();
        ::setenv("ALSA_CONFIG_PATH", config_.c_str(), 1);
    }
    // Gives the device back (a test of a missing device that then appears).
    void add_device() {
        // A new file (new inode): ALSA reloads its configuration only when it sees one.
        const std::string next = config_ + ".new";
        std::ofstream(next) << "pcm.!default { type file slave { pcm { type null } } file \""
                            << out_ << "\" format \"raw\" }\n";
        fs::rename(next, config_);
    }
    std::vector<float> output() const { return read_floats(out_); }
    std::size_t output_samples() const {
        std::error_code ec;
        const auto size = fs::file_size(out_, ec);
        return ec ? 0 : static_cast<std::size_t>(size / sizeof(float));
    }

  private:
    std::string config_;
    std::string out_;
};

// Polls `done` until it holds or `timeout` passes.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// Calls a command through the router and waits for its answer.
struct Answer {
    bool ok = false;
    json value;
    std::string failure;
};

inline Answer call(const platform::CommandTable& table, platform::Runtime& runtime,
                   const std::string& name, json args = json::object(),
                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto [c, sink] = test_support::make_call(name, std::move(args));
    if (!platform::dispatch_command(table, runtime, c)) return Answer{false, nullptr, "not routed"};
    auto reply = sink->wait(timeout);
    if (!reply) return Answer{false, nullptr, "no answer"};
    if (reply->kind == platform::Reply::Kind::failure)
        return Answer{false, nullptr, reply->failure};
    return Answer{true, reply->value, {}};
}

inline json track_json(const std::string& url, const std::string& id) {
    return json{{"url", url},    {"id", id},     {"title", "T " + id},
                {"artist", "A"}, {"album", "B"}, {"artwork", ""}};
}

// A small HTTP/1.1 server on 127.0.0.1 for remote tracks.
class LoopbackHttp {
  public:
    struct Route {
        Route(int status_ = 200, std::string body_ = {},
              std::string content_type_ = "application/octet-stream",
              std::chrono::milliseconds delay_ = {}, std::optional<std::size_t> stall_after_ = {})
            : status(status_),
              body(std::move(body_)),
              content_type(std::move(content_type_)),
              delay(delay_),
              stall_after(stall_after_) {}
        int status;
        std::string body;
        std::string content_type;
        std::chrono::milliseconds delay;         // before the response starts
        std::optional<std::size_t> stall_after;  // send this many body bytes, then go quiet
        // Byte ranges: "Range: bytes=N-" is answered with 206 from N, and Accept-Ranges says
        // so. Without, a range request gets the whole body with 200.
        bool ranges = false;
        // Sent as Accept-Ranges when set, whatever `ranges` says ("none", for one).
        std::string accept_ranges;
        // A response from the body's start sends this many bytes, then holds the rest back
        // until release() (or until the client hangs up).
        std::optional<std::size_t> hold_after;
        // Sent as Location when set (a redirect, with a 3xx status).
        std::string location;
        // A hostile server: every range request is answered with 206 and this Content-Range,
        // and the body from `part_from` (the offset asked for when unset).
        std::string part_content_range;
        std::optional<std::size_t> part_from;
    };

    // What the server saw of one request.
    struct Seen {
        std::string path;
        std::optional<std::uint64_t> range_from;  // the Range header's first byte
        int status = 0;
        bool finished = false;        // the whole response went out
        bool client_hung_up = false;  // the client closed the connection before that
    };

    LoopbackHttp() {
        // Requests to this server never go through a proxy of the environment.
        ::setenv("no_proxy", "*", 1);
        ::setenv("NO_PROXY", "*", 1);
    }
    // Held and stalled responses end before the server takes their connections down.
    ~LoopbackHttp() { stopping_ = true; }

    void route(const std::string& path, Route r) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(r);
        released_.erase(path);
    }
    // Lets the held responses of `path` go on, and those that come later.
    void release(const std::string& path) {
        std::lock_guard lock(mutex_);
        released_.insert(path);
    }
    std::string url(const std::string& path) const { return server_.url(path); }
    int requests() const { return requests_; }
    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<Seen> seen(const std::string& path) const {
        std::vector<Seen> mine;
        for (const auto& s : seen())
            if (s.path == path) mine.push_back(s);
        return mine;
    }

  private:
    void answer(int client, const std::string& request) {
        ++requests_;
        std::istringstream line(request);
        std::string method, path;
        line >> method >> path;
        std::optional<std::uint64_t> range_from;
        for (const char* name : {"\r\nRange: bytes=", "\r\nrange: bytes="}) {
            const auto at = request.find(name);
            if (at != std::string::npos)
                range_from = std::stoull(request.substr(at + std::strlen(name)));
        }
        Route r;
        {
            std::lock_guard lock(mutex_);
            auto it = routes_.find(path);
            if (it == routes_.end())
                r = Route{404, "<html><body>Not found</body></html>", "text/html", {}, {}};
            else
                r = it->second;
        }
        std::size_t from = 0;
        int status = r.status;
        if (r.ranges && range_from) {
            from = static_cast<std::size_t>(std::min<std::uint64_t>(*range_from, r.body.size()));
            if (r.part_from) from = *r.part_from;
            status = 206;
        }
        std::size_t index = 0;
        {
            std::lock_guard lock(mutex_);
            index = seen_.size();
            seen_.push_back(Seen{path, range_from, status, false, false});
        }
        if (r.delay.count()) sleep_unless_stopping(r.delay);
        std::string head = "HTTP/1.1 " + std::to_string(status) +
                           " X\r\nContent-Type: " + r.content_type +
                           "\r\nContent-Length: " + std::to_string(r.body.size() - from) + "\r\n";
        if (!r.accept_ranges.empty())
            head += "Accept-Ranges: " + r.accept_ranges + "\r\n";
        else if (r.ranges)
            head += "Accept-Ranges: bytes\r\n";
        if (!r.location.empty()) head += "Location: " + r.location + "\r\n";
        if (status == 206 && !r.part_content_range.empty())
            head += "Content-Range: " + r.part_content_range + "\r\n";
        else if (status == 206)
            head += "Content-Range: bytes " + std::to_string(from) + "-" +
                    std::to_string(r.body.size() - 1) + "/" + std::to_string(r.body.size()) +
                    "\r\n";
        head += "Connection: close\r\n\r\n";
        bool whole = send_all(client, head.data(), head.size());
        std::size_t end = r.body.size();
        if (r.stall_after) end = std::min(end, from + *r.stall_after);
        if (r.hold_after && from == 0) {
            const std::size_t first = std::min(*r.hold_after, end);
            whole = whole && send_all(client, r.body.data(), first);
            from = first;
            if (whole && !hold(client, path)) {
                std::lock_guard lock(mutex_);
                seen_[index].client_hung_up = true;
                whole = false;
            }
        }
        if (whole) whole = send_all(client, r.body.data() + from, end - from);
        if (whole && r.stall_after) sleep_unless_stopping(std::chrono::seconds(30));
        {
            std::lock_guard lock(mutex_);
            if (whole && !r.stall_after) seen_[index].finished = true;
            if (!whole) seen_[index].client_hung_up = true;
        }
    }

    // Waits for release() of `path`; false when the client hung up first.
    bool hold(int client, const std::string& path) {
        while (!stopping_) {
            {
                std::lock_guard lock(mutex_);
                if (released_.count(path)) return true;
            }
            pollfd p{client, POLLIN | POLLRDHUP, 0};
            if (::poll(&p, 1, 10) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
                return false;
        }
        return false;
    }

    void sleep_unless_stopping(std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (!stopping_ && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    static bool send_all(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::set<std::string> released_;
    std::vector<Seen> seen_;
    // Last: its connections end before what they use goes.
    test_support::LoopbackServer server_{
        [this](int client, const std::string& request) { answer(client, request); }};
};

inline std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The player behind the router, its output captured from ALSA's file device.
struct PlayerRig {
    explicit PlayerRig(bool with_device = true, player::FetchLimits limits = {})
        : alsa(dir, with_device),
          state(std::make_shared<player::AudioPlayerState>(player::default_device_opener(),
                                                           std::move(limits))) {
        player::register_commands(table, state);
    }
    ~PlayerRig() {
        // Close the device before its folder goes.
        quit();
    }
    // What the program does on its way out: no more calls, the run time ends, the state goes.
    void quit() {
        table = platform::CommandTable();
        runtime.shutdown();
        state.reset();
    }

    Answer operator()(const std::string& name, json args = json::object()) {
        return call(table, runtime, name, std::move(args));
    }
    // Runs a command that must succeed and answers its value.
    json ok(const std::string& name, json args = json::object()) {
        Answer a = (*this)(name, std::move(args));
        EXPECT_TRUE(a.ok) << name << ": " << a.failure;
        return a.value;
    }
    json play_list(const std::vector<std::string>& files, std::uint64_t index = 0,
                   bool auto_play = true) {
        json tracks = json::array();
        for (std::size_t i = 0; i < files.size(); ++i)
            tracks.push_back(track_json(files[i], "t" + std::to_string(i)));
        return ok("set_playlist", {{"tracks", tracks}, {"index", index}, {"autoPlay", auto_play}});
    }
    std::int64_t index() { return ok("get_current_track")["index"].get<std::int64_t>(); }
    bool wait_index(std::int64_t want,
                    std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        return eventually([&] { return index() == want; }, timeout);
    }
    // Waits until the device has been given more than `samples`.
    void wait_output(std::size_t samples) {
        ASSERT_TRUE(
            eventually([&] { return alsa.output_samples() > samples; }, std::chrono::seconds(15)));
    }
    // What the device got so far. ALSA's file plugin holds back up to a buffer of frames, so
    // this waits for a little more to be written first.
    std::vector<float> output() {
        wait_output(alsa.output_samples() + 4 * 4410 * 2);
        return alsa.output();
    }

    TempDir dir;
    AlsaCapture alsa;
    platform::Runtime runtime{4, 4};
    std::shared_ptr<player::AudioPlayerState> state;
    platform::CommandTable table;
};

inline std::vector<float> nonzero(const std::vector<float>& s) {
    std::vector<float> out;
    for (float v : s)
        if (v != 0.0f) out.push_back(v);
    return out;
}

inline std::vector<float> concat(const std::vector<std::vector<float>>& parts) {
    std::vector<float> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// `output` holds `expected` once, in one piece, and silence around it.
inline void expect_exactly(const std::vector<float>& output, const std::vector<float>& expected) {
    const auto at = align(output, expected);
    ASSERT_TRUE(at.has_value()) << "nothing played";
    EXPECT_EQ(mismatches(output, *at, expected), 0u) << "of " << expected.size() << " samples";
    EXPECT_EQ(first_nonzero(output, *at + expected.size()), output.size())
        << "more sound after the tracks";
}

inline std::string make_wav(const TempDir& dir, const std::string& name, std::size_t frames,
                            unsigned seed, unsigned rate = 44100) {
    write_wav(dir.file(name), test_pcm(frames, 2, seed), rate, 2);
    return dir.file(name);
}

}  // namespace zelvic::player_test
