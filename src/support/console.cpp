/*
 * Writes a line and its line feed directly to descriptor 1 or 2, under one mutex, so lines from
 * different threads do not mix.
 */
#include "support/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

namespace zelvic::support {
namespace {

std::mutex write_mutex;

void write_whole(int fd, std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    std::lock_guard lock(write_mutex);
    // Text still held in the stdio buffer goes out first, which keeps output in order.
    std::fflush(fd == 1 ? stdout : stderr);
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

void print_line(std::string_view text) { write_whole(1, text); }
void print_error_line(std::string_view text) { write_whole(2, text); }

}  // namespace zelvic::support
