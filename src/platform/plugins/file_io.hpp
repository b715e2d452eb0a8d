#pragma once

// File reads and writes of the file and download plugins. Failures throw FileError with a text
// that names the operation, the path and the system's reason.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvic::platform::plugins {

namespace fs = std::filesystem;

struct FileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "<what> <path>: <reason>" for the current errno.
[[noreturn]] void throw_errno(const std::string& what, const fs::path& path, int error);

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();
    int get() const { return fd_; }
    int release();
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

struct FileRange {
    std::vector<std::uint8_t> bytes;
    std::uint64_t size = 0;  // the whole file's size
};

// Reads `length` bytes (all when absent) from `offset`; past the end yields fewer or none.
FileRange read_range(const fs::path& path, std::uint64_t offset,
                     std::optional<std::uint64_t> length);

// The start and the end of one file, which tag readers look at first; the end only where it is
// not within the start. Throws FileError as read_range does.
struct FileEnds {
    std::uint64_t size = 0;
    std::vector<std::uint8_t> head;
    std::vector<std::uint8_t> tail;
    std::uint64_t tail_at = 0;  // where the tail starts, as the file was when it was read
};
FileEnds read_ends(const fs::path& path, std::uint64_t head, std::uint64_t tail);

// A new file beside `target`, renamed over it by `commit`; removed if never committed, so a
// failed or interrupted write leaves the old file as it was. Without `mode` a replaced file keeps
// its permission bits and a new one gets the usual ones.
class ReplacingFile {
  public:
    ReplacingFile(fs::path target, std::optional<mode_t> mode);
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();

    void write(std::span<const std::uint8_t> bytes);
    void commit();
    std::uint64_t written() const { return written_; }

  private:
    fs::path target_;
    fs::path temp_;
    UniqueFd fd_;
    std::uint64_t written_ = 0;
    bool committed_ = false;
};

// Removes the temporary files beside `target` that writers of it left when their process
// died midway. A writer still at work holds a lock on its file, which keeps it.
void remove_abandoned_replacements(const fs::path& target);

void write_file(const fs::path& path, std::span<const std::uint8_t> bytes,
                std::optional<mode_t> mode, bool append);

}  // namespace zelvic::platform::plugins
