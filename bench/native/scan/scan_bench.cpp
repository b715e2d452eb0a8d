// Folder-scan benchmark: the native walk against `find ROOT -type f` on the same tree.
//   zelvic_bench_scan make-tree DIR      writes the tree (100 artists x 100 albums x 10 files)
//   zelvic_bench_scan ROOT [flags]       runs both on ROOT (Google Benchmark flags)
#include "commands/fs_scan/fs_scan.hpp"
#include "platform/dispatch.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

// POSIX leaves the declaration of this variable to the program; it hands the benchmark's
// environment on to `find`.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using zelvic::platform::json;

// 100 x 100 albums of 10 files make 100,000 files in 10,000 album folders.
constexpr int artists = 100;
constexpr int albums_per_artist = 100;
constexpr int tracks_per_album = 9;  // and one cover.jpg

// The files are empty, since only names and folders matter to a walk. Running it again on the same
// folder is harmless to what exists: folders are kept and files are opened without being cut.
void make_tree(const fs::path& root) {
    for (int a = 0; a < artists; ++a) {
        for (int b = 0; b < albums_per_artist; ++b) {
            const fs::path album =
                root / ("Artist " + std::to_string(a)) / ("Album " + std::to_string(b));
            fs::create_directories(album);
            // The extension alternates from "1 Track.flac" and "2 Track.mp3" on, which gives five
            // FLAC and four MP3 names per album.
            for (int t = 0; t < tracks_per_album; ++t) {
                const std::string name =
                    std::to_string(t + 1) + " Track." + (t % 2 ? "mp3" : "flac");
                ::close(::open((album / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
            }
            ::close(::open((album / "cover.jpg").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        }
    }
}

// Keeps the messages' size; with `as_text` each one is also wrapped into its entry for the
// page as the window's channel does, so the host's whole cost before the script is counted.
class MeasuringSink : public zelvic::platform::ChannelSink {
  public:
    explicit MeasuringSink(bool as_text) : as_text_(as_text) {}
    // Turns the message into text and takes the same path as ready-made text, so the cost of
    // serialising falls within the measured time.
    void send(std::uint64_t id, std::uint64_t index, json message) override {
        send_text(id, index, message.dump());
    }
    void send_text(std::uint64_t id, std::uint64_t index, std::string text) override {
        size_ += as_text_ ? zelvic::platform::channel_entry(id, index, text).size() : text.size();
    }
    std::size_t size() const { return size_; }

  private:
    bool as_text_;
    std::size_t size_ = 0;
};

// Set by main() before the benchmarks run and read by both sides, so they walk the same tree.
std::string scan_root;

void scan_filesystem(benchmark::State& state, bool as_text) {
    zelvic::fs_scan::ScanSummary totals;
    for (auto _ : state) {
        // Sink and totals start afresh in each iteration; the counters below therefore show one
        // walk, not the sum of them all.
        auto sink = std::make_shared<MeasuringSink>(as_text);
        zelvic::platform::Channel channel(sink, 1);
        totals = {};
        zelvic::fs_scan::scan_folder_recursive(scan_root, channel, totals);
        // Makes the collected size count as used, so the compiler cannot drop the work that led to
        // it.
        benchmark::DoNotOptimize(sink->size());
    }
    state.counters["folders"] = totals.total_folders;
    state.counters["files"] = totals.total_files;
}

// One iteration is a whole process: start, walk and exit. The wait is inside the loop so that the
// full run is timed and no ended child is left behind.
void find_type_f(benchmark::State& state) {
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // The argument array needs writable char pointers, which string literals do not give.
        std::string find = "find", type = "-type", f = "f";
        char* argv[] = {find.data(), scan_root.data(), type.data(), f.data(), nullptr};
        pid_t pid = 0;
        // Returns an error number instead of setting errno, and looks for the program in PATH.
        // After SkipWithError the loop has to be left.
        if (posix_spawnp(&pid, "find", &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("find did not start");
            break;
        }
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "make-tree") {
        make_tree(argv[2]);
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s make-tree DIR | %s ROOT [benchmark flags]\n", argv[0],
                     argv[0]);
        return 2;
    }
    scan_root = argv[1];
    // Takes ROOT out of the arguments before the library parses them: {prog, ROOT, --flag} becomes
    // {prog, --flag} with argc 2.
    argv[1] = argv[0];
    --argc;
    ++argv;
    benchmark::Initialize(&argc, argv);
    // Real time is used because the CPU time of this process would leave out the work done inside
    // the `find` child.
    for (auto* b : {benchmark::RegisterBenchmark("scan_filesystem", scan_filesystem, false),
                    benchmark::RegisterBenchmark("scan_filesystem_as_text", scan_filesystem, true),
                    benchmark::RegisterBenchmark("find_type_f", find_type_f)})
        b->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
