/*
 * Reads the start offset and total length out of a Content-Range value, skipping over parts it
 * cannot read.
 */
#include "support/curl/content_range.hpp"

#include "support/text.hpp"

namespace zelvic::support::curl {
namespace {

std::optional<std::uint64_t> number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        // Checked before multiplying, so v * 10 plus a digit cannot wrap round.
        if (v > (UINT64_MAX - 9) / 10) return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

}  // namespace

ContentRange parse_content_range(std::string_view value) {
    ContentRange r;
    value = trim(value);
    if (!starts_with_nocase(value, "bytes")) return r;
    value.remove_prefix(5);
    value = trim(value);
    const auto slash = value.find('/');
    if (slash == std::string_view::npos) return r;
    r.total = number(trim(value.substr(slash + 1)));
    const std::string_view span = value.substr(0, slash);
    const auto dash = span.find('-');
    if (dash != std::string_view::npos) r.first = number(trim(span.substr(0, dash)));
    return r;
}

}  // namespace zelvic::support::curl
