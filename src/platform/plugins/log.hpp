#pragma once

// The shell's logger: records from the platform's components and from the page, filtered by
// level and source, one formatted line each on standard output and in a size-limited file.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace spdlog {
class logger;
}

namespace zelvic::platform::log {

// Numbered as the page sends them ("plugin:log|log" level 1 to 5).
enum class Level { trace = 1, debug = 2, info = 3, warn = 4, error = 5 };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_name(Level level);

// Record sources that callers use. A source limit covers the source and its parts
// ("http::connect" also covers "http::connect::dns").
inline constexpr std::string_view page_source = "page";
inline constexpr std::string_view http_connect_source = "http::connect";
inline constexpr std::string_view http_pool_source = "http::pool";

// Appends one whole line (with its line feed) for a record to `out`.
using Formatter = std::function<void(Level level, std::string_view message, std::string& out)>;

struct SourceLevel {
    std::string source;
    Level level;
};

struct Settings {
    Level level = Level::info;               // records less severe than this are dropped
    std::vector<SourceLevel> source_levels;  // replaces `level` for these sources
    bool to_stdout = true;
    bool to_log_dir = true;
    std::string file_name;                 // empty: the package name followed by ".log"
    std::uintmax_t max_file_size = 40000;  // the file never grows past this
    Formatter format;                      // required
};

// True when `source` is `parent` or one of its parts.
bool source_within(std::string_view source, std::string_view parent);

// One logger with its targets. Thread-safe; lines keep the order in which records arrived.
class Logger {
  public:
    // Opens (creating the folder) the log file when the settings ask for one; throws
    // std::runtime_error when it cannot be opened.
    Logger(Settings settings, const std::filesystem::path& log_dir,
           const std::string& package_name);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    bool enabled(Level level, std::string_view source) const;
    void write(Level level, std::string_view source, std::string_view message);
    // Writes the buffered lines to the file now.
    void flush();

    const std::filesystem::path& file_path() const { return file_path_; }

  private:
    Settings settings_;
    std::filesystem::path file_path_;
    std::mutex order_;
    std::shared_ptr<spdlog::logger> sinks_;
    std::mutex flusher_mutex_;
    std::condition_variable flusher_wake_;
    bool stopping_ = false;
    std::thread flusher_;
};

// The process's logger, set by the log plugin's set-up. Records before that go nowhere.
void install(std::shared_ptr<Logger> logger);
// Flushes and removes the installed logger (the program's exit paths).
void shutdown();
void flush();

// For the platform's own components; any thread.
void write(Level level, std::string_view source, std::string_view message);

}  // namespace zelvic::platform::log
