// The logger plugin: "plugin:log|log" for the page, `log::write` for the platform's components,
// GLib's own messages (GTK, WebKit, GDBus) routed in as records of their log domain.
#include "platform/plugins/log.hpp"

#include "platform/decode.hpp"
#include "platform/plugins/plugins.hpp"
#include "support/console.hpp"

#include <fcntl.h>
#include <glib.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace zelvic::platform::log {
namespace {

// The switch names each level without a default; a value outside them falls through to info.
spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::trace:
            return spdlog::level::trace;
        case Level::debug:
            return spdlog::level::debug;
        case Level::info:
            return spdlog::level::info;
        case Level::warn:
            return spdlog::level::warn;
        case Level::error:
            return spdlog::level::err;
    }
    return spdlog::level::info;
}

Level from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return Level::trace;
        case spdlog::level::debug:
            return Level::debug;
        case spdlog::level::info:
            return Level::info;
        case spdlog::level::warn:
            return Level::warn;
        // spdlog's err, critical and off all end up here, as Level has nothing above error.
        default:
            return Level::error;
    }
}

// Hands spdlog's records to our own line formatter.
class LineFormatter final : public spdlog::formatter {
  public:
    explicit LineFormatter(Formatter format) : format_(std::move(format)) {}
    // The payload is not null-terminated, so it is passed with its size. Only level and text reach
    // format_; whatever else the line shows has to come from format_ itself.
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        std::string line;
        format_(from_spdlog(msg.level), std::string_view(msg.payload.data(), msg.payload.size()),
                line);
        dest.append(line.data(), line.data() + line.size());
    }
    // spdlog clones the formatter when a logger has more than one sink, so format_ is copied and
    // must work from each copy.
    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<LineFormatter>(format_);
    }

  private:
    Formatter format_;
};

// Whole lines on standard output, sharing the console's lock with the program's own diagnostics.
class StdoutSink final : public spdlog::sinks::base_sink<std::mutex> {
  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        std::string_view text(line.data(), line.size());
        // One trailing newline is cut, so "a\n" is passed on as "a"; line breaks inside the text
        // stay.
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        support::print_line(text);
    }
    // Nothing is held back in this sink, so there is nothing to flush.
    void flush_() override {}
};

// write may take only part of the data, so it goes on from where the last call stopped. An
// interrupted call is repeated; after another error the rest of the data is dropped.
void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a full disk must not stop the program
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// The newest whole lines of `batch` that fit in `limit` bytes; a single line longer than the
// limit keeps its beginning, cut to the limit.
std::string_view newest_lines_within(std::string_view batch, std::size_t limit) {
    if (batch.size() <= limit) return batch;
    // The batch is longer than the limit here, so `start` is at least 1 and start - 1 is a valid
    // index. For "aa\nbbb\ncc\n" and a limit of 7, start is 3, just after a newline, and
    // "bbb\ncc\n" is kept; with 5 it falls inside "bbb" and moves on to "cc\n".
    std::size_t start = batch.size() - limit;
    if (batch[start - 1] != '\n') {
        std::size_t next = batch.find('\n', start);
        start = next == std::string_view::npos ? batch.size() : next + 1;
    }
    if (start < batch.size()) return batch.substr(start);
    // No whole line fits, so the last one is cut. The search starts before the closing newline to
    // find where that line begins: "a\nbbbbbb\n" with a limit of 4 gives "bbbb".
    std::size_t last = batch.rfind('\n', batch.size() - 2);
    last = last == std::string_view::npos ? 0 : last + 1;
    return batch.substr(last, limit);
}

// Appends batches of lines to one file that never grows past `limit`: a batch that would
// pass it starts the file anew, and no older file is kept.
class LimitedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    LimitedFileSink(const std::filesystem::path& path, std::uintmax_t limit) : limit_(limit) {
        // O_APPEND matters for restart: after the file is cut to zero the next write lands at its
        // new end, not at the old offset behind a hole. O_CLOEXEC keeps the descriptor out of
        // programs started later.
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd_ < 0)
            throw std::runtime_error("failed to open the log file " + path.string() + ": " +
                                     std::strerror(errno));
        // A file left by an earlier run is continued unless it has already reached the limit.
        if (current_size() >= limit_) restart();
    }
    // Lines still in the buffer are written before the descriptor closes.
    ~LimitedFileSink() override {
        std::lock_guard lock(mutex_);
        write_batch();
        ::close(fd_);
    }

  protected:
    // base_sink calls this and flush_ with its mutex held, which is what protects buffer_. Lines
    // wait in memory until 8192 bytes are gathered or a flush comes.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        buffer_.append(line.data(), line.size());
        if (buffer_.size() >= batch_size) write_batch();
    }
    void flush_() override { write_batch(); }

  private:
    static constexpr std::size_t batch_size = 8192;

    // Asks the file itself, so bytes from an earlier run count too. If the size cannot be read it
    // is taken as 0.
    std::uintmax_t current_size() const {
        struct stat st {};
        return ::fstat(fd_, &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
    }
    void restart() {
        if (::ftruncate(fd_, 0) != 0) {
            // Nothing better to do: the next batch is appended.
        }
    }
    void write_batch() {
        if (buffer_.empty()) return;
        // Cut to the limit before the size check, so that the batch fits once the file is emptied.
        std::string_view batch = newest_lines_within(buffer_, static_cast<std::size_t>(limit_));
        const std::uintmax_t size = current_size();
        // With a limit of 1000, a file of 900 bytes and a batch of 200, the sum of 1100 is too
        // much: the file is emptied and then holds 200.
        if (size > 0 && size + batch.size() > limit_) restart();
        write_all(fd_, batch.data(), batch.size());
        buffer_.clear();
    }

    int fd_ = -1;
    std::uintmax_t limit_;
    // Formatted lines that have not reached the file yet.
    std::string buffer_;
};

// Guards the pointer `installed`, not the logger behind it.
std::mutex installed_mutex;
std::shared_ptr<Logger> installed;

// Returns a copy of the pointer, so the logger stays alive for the caller even if shutdown or
// install replaces it meanwhile.
std::shared_ptr<Logger> current() {
    std::lock_guard lock(installed_mutex);
    return installed;
}

// GLib's flags are bits that may come with others set, so they are tested one group at a time, the
// most severe first.
Level from_glib(GLogLevelFlags flags) {
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return Level::error;
    if (flags & G_LOG_LEVEL_WARNING) return Level::warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return Level::info;
    return Level::debug;
}

std::string_view field_text(const GLogField& field) {
    const char* value = static_cast<const char*>(field.value);
    if (!value) return {};
    // GLib marks a null-terminated text with a negative length; otherwise the length is exact and
    // no terminator may be assumed.
    return field.length < 0 ? std::string_view(value)
                            : std::string_view(value, static_cast<std::size_t>(field.length));
}

// Fields come in no fixed order, so all are looked through; a record without a domain goes under
// "glib". With no logger installed GLib's default writer takes over. A record that the level
// filter drops still counts as handled.
GLogWriterOutput glib_writer(GLogLevelFlags flags, const GLogField* fields, gsize count,
                             gpointer data) {
    auto logger = current();
    if (!logger) return g_log_writer_default(flags, fields, count, data);
    std::string_view message, domain = "glib";
    for (gsize i = 0; i < count; ++i) {
        if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = field_text(fields[i]);
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = field_text(fields[i]);
    }
    logger->write(from_glib(flags), domain, message);
    if (flags & G_LOG_LEVEL_ERROR) logger->flush();  // GLib aborts right after this
    return G_LOG_WRITER_HANDLED;
}

// GLib accepts a writer function once per process, so repeated calls of install must not set it
// again.
std::once_flag glib_writer_once;

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::trace:
            return "TRACE";
        case Level::debug:
            return "DEBUG";
        case Level::info:
            return "INFO";
        case Level::warn:
            return "WARN";
        case Level::error:
            return "ERROR";
    }
    return "INFO";
}

bool source_within(std::string_view source, std::string_view parent) {
    if (source.size() < parent.size() || source.compare(0, parent.size(), parent) != 0)
        return false;
    // What follows the parent must be "::" or nothing: "app::net" is within "app", but "apple" is
    // not.
    return source.size() == parent.size() || source.substr(parent.size(), 2) == "::";
}

// Everything that can be refused, the format, the folder and the file, is dealt with before the
// flusher thread starts, so those exceptions leave no running thread behind.
Logger::Logger(Settings settings, const std::filesystem::path& log_dir,
               const std::string& package_name)
    : settings_(std::move(settings)) {
    if (!settings_.format) throw std::invalid_argument("a logger needs a line format");
    std::vector<spdlog::sink_ptr> sinks;
    if (settings_.to_stdout) sinks.push_back(std::make_shared<StdoutSink>());
    if (settings_.to_log_dir) {
        // A folder that already exists is not an error.
        std::error_code error;
        std::filesystem::create_directories(log_dir, error);
        if (error)
            throw std::runtime_error("failed to create the log folder " + log_dir.string() + ": " +
                                     error.message());
        file_path_ =
            log_dir / (settings_.file_name.empty() ? package_name + ".log" : settings_.file_name);
        sinks.push_back(std::make_shared<LimitedFileSink>(file_path_, settings_.max_file_size));
    }
    sinks_ = std::make_shared<spdlog::logger>("zelvic", sinks.begin(), sinks.end());
    sinks_->set_level(spdlog::level::trace);  // filtering is ours, by source
    sinks_->set_formatter(std::make_unique<LineFormatter>(settings_.format));
    // Once a second, moves lines waiting in the file sink's buffer to disk. The lock is released
    // during the flush, so the destructor can set stopping_ without waiting for the disk, and the
    // predicate keeps a stray wake-up from ending the loop.
    flusher_ = std::thread([this] {
        std::unique_lock lock(flusher_mutex_);
        while (
            !flusher_wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; })) {
            lock.unlock();
            sinks_->flush();
            lock.lock();
        }
    });
}

// The flusher must have ended before the sinks go, since it uses them. The last flush then writes
// what came after its final round.
Logger::~Logger() {
    {
        std::lock_guard lock(flusher_mutex_);
        stopping_ = true;
    }
    flusher_wake_.notify_all();
    flusher_.join();
    sinks_->flush();
}

// The first matching entry wins, so a narrow source has to stand before a wider one. With
// "app::net" at trace ahead of "app" at warn, "app::net::dns" gets trace; in the reverse order it
// gets warn. Without a match the general level applies.
bool Logger::enabled(Level level, std::string_view source) const {
    Level limit = settings_.level;
    for (const auto& s : settings_.source_levels) {
        if (source_within(source, s.source)) {
            limit = s.level;
            break;
        }
    }
    // Relies on Level's numbers rising with severity.
    return static_cast<int>(level) >= static_cast<int>(limit);
}

void Logger::write(Level level, std::string_view source, std::string_view message) {
    if (!enabled(level, source)) return;
    // Each sink locks only itself; this lock makes records from several threads appear in the same
    // order on every sink.
    std::lock_guard lock(order_);
    // The text is passed as a plain message, not as a format string, so braces in it stay as they
    // are.
    sinks_->log(to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
}

void Logger::flush() {
    sinks_->flush();
}

// The GLib writer may be hooked in before a logger is set, as it falls back to GLib's default
// while there is none. A later call replaces the logger.
void install(std::shared_ptr<Logger> logger) {
    std::call_once(glib_writer_once, [] { g_log_set_writer_func(glib_writer, nullptr, nullptr); });
    std::lock_guard lock(installed_mutex);
    installed = std::move(logger);
}

void shutdown() {
    std::shared_ptr<Logger> logger;
    {
        std::lock_guard lock(installed_mutex);
        // Taken out under the lock but flushed outside it, so other threads are not held up by the
        // disk. From here on `write` does nothing, and GLib's messages go to its default writer.
        logger.swap(installed);
    }
    if (logger) logger->flush();
}

void flush() {
    if (auto logger = current()) logger->flush();
}

void write(Level level, std::string_view source, std::string_view message) {
    // Without an installed logger the record is silently dropped.
    if (auto logger = current()) logger->write(level, source, message);
}

}  // namespace zelvic::platform::log

namespace zelvic::platform::plugins {
namespace {

// Never returns, so the checks below can go straight on to use the value.
[[noreturn]] void invalid_arg(const char* key, const std::string& cause) {
    throw std::invalid_argument(invalid_args_text(key, "log", cause));
}

// Presence is checked first because reading a missing key from a const json object is not allowed.
// Only whole numbers pass: 3 is accepted, while 3.0 and "3" are refused.
log::Level page_level(const json& args) {
    if (!args.is_object() || !args.contains("level"))
        invalid_arg("level", "command log missing required key level");
    const json& v = args["level"];
    if (!v.is_number_integer() && !v.is_number_unsigned())
        invalid_arg("level", "invalid type: " + v.dump() + ", expected a log level from 1 to 5");
    const auto n = v.get<std::int64_t>();
    // An unsigned number too large for int64 turns negative in the conversion above and is refused
    // here as well.
    if (n < 1 || n > 5)
        invalid_arg("level",
                    "invalid value: integer `" + v.dump() + "`, expected a log level from 1 to 5");
    // The cast needs Level's values to be the page's numbers 1 to 5.
    return static_cast<log::Level>(n);
}

std::string page_message(const json& args) {
    if (!args.contains("message"))
        invalid_arg("message", "command log missing required key message");
    const json& v = args["message"];
    if (!v.is_string()) invalid_arg("message", "invalid type: " + v.dump() + ", expected a string");
    return v.get<std::string>();
}

}  // namespace

Plugin make_log_plugin(log::Settings settings) {
    Plugin plugin;
    plugin.name = "log";
    // The logger is built when setup runs, because the log folder and the package name come from
    // the host. A failure to open the file leaves setup as an exception.
    plugin.setup = [settings = std::move(settings)](Host& host) {
        log::install(
            std::make_shared<log::Logger>(settings, host.paths().log, host.context().package.name));
    };
    plugin.invoke = [](Host&, const std::string& command, Call& call) {
        if (command != "log") return false;
        // A bytes payload has no keys, so it is refused under the name of the first one required.
        if (call.body)
            invalid_arg(
                "level",
                "command log expected a value for key level but the IPC call used a bytes payload");
        // Both arguments are read before anything is written, so a call with a bad message leaves
        // no record.
        const log::Level level = page_level(call.args);
        const std::string message = page_message(call.args);
        // The page's location, file, line and key-values are accepted but not shown.
        log::write(level, log::page_source, message);
        // The page gets null even when the level filter has dropped its record.
        call.resolver.resolve(nullptr);
        return true;
    };
    return plugin;
}

}  // namespace zelvic::platform::plugins
