// sources: src/support/text.cpp
// The UTF-8 check gives one verdict wherever a chunk ends, agrees with the lossy form, and the
// text helpers keep their promises.
#include "support/text.hpp"

#include <cstdlib>

using namespace zelvic::support;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool whole = is_valid_utf8(text);
    Utf8Validator pieces;
    const std::size_t step = size ? 1 + data[0] % 7 : 1;
    for (std::size_t at = 0; at < size; at += step)
        pieces.feed(data + at, std::min(step, size - at));
    if (pieces.complete() != whole) std::abort();
    const std::string lossy = utf8_lossy(text);
    if (!is_valid_utf8(lossy)) std::abort();
    if (whole && lossy != text) std::abort();
    const std::string_view trimmed = trim(text);
    if (trim(trimmed) != trimmed) std::abort();
    const std::string lower = ascii_lower(text);
    if (lower.size() != size || !starts_with_nocase(text, lower.substr(0, size / 2))) std::abort();
    return 0;
}
