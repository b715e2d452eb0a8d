/*
 * Reads parts of regular files and replaces whole files by way of a temporary neighbour, on
 * descriptors that UniqueFd closes. A ReplacingFile is built, written to any number of times and
 * committed once; without the commit its destructor removes the temporary file. That file's name
 * pattern and lock are also how remove_abandoned_replacements tells leftovers from files in use.
 * write_file takes this path unless it appends, and read_ends is built on read_range.
 */
#include "platform/plugins/file_io.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

namespace zelvic::platform::plugins {

// The code is passed in, so callers can also report one that no system call set, such as EISDIR.
// Error 2 while opening "/a" reads "failed to open /a: No such file or directory (os error 2)".
void throw_errno(const std::string& what, const fs::path& path, int error) {
    throw FileError(what + " " + path.native() + ": " + std::strerror(error) + " (os error " +
                    std::to_string(error) + ")");
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this check a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

// Hands the descriptor over: the caller must close it, and the destructor no longer will.
int UniqueFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

namespace {

// A single write may take fewer bytes than asked, so the loop goes on from what was done and
// retries after a signal. The path serves only the message, which is why ReplacingFile passes its
// target and not the temporary name.
void write_all(int fd, std::span<const std::uint8_t> bytes, const fs::path& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno("failed to write", path, errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

// Shared by the maker of the names and the cleaner. If it changes, leftovers with the old length
// are no longer recognised.
constexpr std::size_t suffix_length = 10;

// For "/m/list.json" this gives ".list.json.part-", a hidden name tied to that one target.
std::string temp_prefix(const fs::path& target) {
    return "." + target.filename().native() + ".part-";
}

std::string random_suffix() {
    // One engine per thread, so threads of the pool need no lock. The 36 below is the number of
    // characters in digits.
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s;
    for (std::size_t i = 0; i < suffix_length; ++i) s.push_back(digits[engine() % 36]);
    return s;
}

}  // namespace

FileRange read_range(const fs::path& path, std::uint64_t offset,
                     std::optional<std::uint64_t> length) {
    // Not blocking on open: a named pipe in a music folder must not hold a thread for ever.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) throw_errno("failed to open", path, errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw_errno("failed to read", path, errno);
    if (S_ISDIR(info.st_mode)) throw_errno("failed to read", path, EISDIR);
    if (!S_ISREG(info.st_mode))
        throw FileError("failed to read " + path.native() + ": not a regular file");
    FileRange range;
    range.size = static_cast<std::uint64_t>(info.st_size);
    // Clamping the start first keeps the subtraction from wrapping. For a size of 100, offset 90
    // with length 20 wants 10 bytes; offset 150 starts at 100 and wants none, and the size is
    // still reported.
    const std::uint64_t start = std::min(offset, range.size);
    std::uint64_t want = range.size - start;
    if (length) want = std::min(want, *length);
    range.bytes.resize(static_cast<std::size_t>(want));
    std::size_t done = 0;
    while (done < range.bytes.size()) {
        const ssize_t n = ::pread(fd.get(), range.bytes.data() + done, range.bytes.size() - done,
                                  static_cast<off_t>(start + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno("failed to read", path, errno);
        }
        if (n == 0) break;  // the file shrank meanwhile
        done += static_cast<std::size_t>(n);
    }
    range.bytes.resize(done);
    return range;
}

// The tail never repeats bytes of the head. With head 100 and tail 50, a file of 1000 has its tail
// at 950, one of 120 at 100 with 20 bytes, and one of 80 has none.
FileEnds read_ends(const fs::path& path, std::uint64_t head, std::uint64_t tail) {
    FileRange first = read_range(path, 0, head);
    FileEnds ends{first.size, std::move(first.bytes), {}, first.size};
    if (ends.size > head && tail > 0) {
        ends.tail_at = std::max(head, ends.size - std::min(tail, ends.size));
        ends.tail = read_range(path, ends.tail_at, ends.size - ends.tail_at).bytes;
    }
    return ends;
}

ReplacingFile::ReplacingFile(fs::path target, std::optional<mode_t> mode)
    : target_(std::move(target)) {
    struct stat info {};
    std::optional<mode_t> keep;
    if (::stat(target_.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) throw_errno("failed to write", target_, EISDIR);
        keep = info.st_mode & 07777;
    }
    for (int attempt = 0; attempt < 8 && !fd_; ++attempt) {
        // In the target's own folder, so the rename in commit stays within one file system.
        temp_ = target_.parent_path() / (temp_prefix(target_) + random_suffix());
        // O_EXCL refuses a name already taken, and the loop then draws another suffix, up to eight
        // times. Any other error ends it at once.
        fd_ = UniqueFd(
            ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode.value_or(0666)));
        if (!fd_ && errno != EEXIST) throw_errno("failed to write", target_, errno);
    }
    // Past this point the constructor must not throw: the destructor, which removes the temporary
    // file, does not run for an object that was never finished.
    if (!fd_) throw_errno("failed to write", target_, EEXIST);
    // Held until the file is in place: marks it as in use to remove_abandoned_replacements.
    ::flock(fd_.get(), LOCK_EX);
    // An explicit mode holds whatever the umask says; otherwise a replaced file keeps its bits.
    if (mode || keep) ::fchmod(fd_.get(), mode ? *mode : *keep);
}

ReplacingFile::~ReplacingFile() {
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void ReplacingFile::write(std::span<const std::uint8_t> bytes) {
    write_all(fd_.get(), bytes, target_);
    written_ += bytes.size();
}

void ReplacingFile::commit() {
    // The lock lives on the open file, so a second descriptor keeps it past the close.
    const UniqueFd lock(::dup(fd_.get()));
    // Closed before the rename because close can still report a failed write, and the old file is
    // then untouched. Releasing first keeps the destructor from closing the number again.
    if (::close(fd_.release()) != 0) throw_errno("failed to write", target_, errno);
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        throw_errno("failed to write", target_, errno);
    committed_ = true;
}

void remove_abandoned_replacements(const fs::path& target) {
    const std::string prefix = temp_prefix(target);
    std::error_code ec;
    // An unreadable or missing folder sets ec and ends the loop quietly; the cleanup reports no
    // failure.
    for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().native();
        // For "a.json" the prefix has 13 characters, so only names of exactly 23 that start with
        // it are considered.
        if (name.size() != prefix.size() + suffix_length || name.compare(0, prefix.size(), prefix))
            continue;
        const UniqueFd fd(::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        // LOCK_NB makes a held lock fail at once instead of waiting for the writer, and its file
        // stays.
        if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) ::unlink(it->path().c_str());
    }
}

void write_file(const fs::path& path, std::span<const std::uint8_t> bytes,
                std::optional<mode_t> mode, bool append) {
    if (!append) {
        ReplacingFile file(path, mode);
        file.write(bytes);
        file.commit();
        return;
    }
    // Appending works on the file itself, so a failure midway leaves what was already written. A
    // given mode is applied to an existing file too; without one its bits stay.
    UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode.value_or(0666)));
    if (!fd) throw_errno("failed to write", path, errno);
    if (mode) ::fchmod(fd.get(), *mode);
    write_all(fd.get(), bytes, path);
}

}  // namespace zelvic::platform::plugins
