#pragma once

// A Content-Range header's numbers, as a 206 answer gives them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelvic::support::curl {

// "bytes 100-199/1000", "bytes 100-199/*" or "bytes */1000"; what is missing or not a number
// that fits 64 bits is left out.
struct ContentRange {
    std::optional<std::uint64_t> first;
    std::optional<std::uint64_t> total;
};

ContentRange parse_content_range(std::string_view value);

}  // namespace zelvic::support::curl
