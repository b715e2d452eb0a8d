/*
 * Checks, repairs and reshapes text byte by byte. Utf8Validator::feed takes its input in chunks,
 * classifies lead bytes with lead_of and carries an unfinished sequence from call to call in
 * need_, low_ and high_. utf8_lossy decodes separately, over one whole string, and replaces what
 * it cannot accept. Case folding, trimming and JSON escaping act on ASCII byte values alone,
 * whatever the locale, so multi-byte characters pass through unchanged.
 */
#include "support/text.hpp"

#include <cstring>

namespace zelvic::support {
namespace {

// Length of the sequence a lead byte starts and the bounds of its second byte; 0 for a byte
// that cannot lead (a continuation byte, an overlong C0/C1, F5 and above).
struct Lead {
    int length;
    std::uint8_t low, high;
};

// ED must be tested before the E1 to EF range that contains it, or surrogates would pass.
// Narrowing the second byte is enough to exclude bad code points: E0 A0 80 is U+0800, the first
// that needs three bytes.
inline Lead lead_of(std::uint8_t b) {
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};  // overlong below
    if (b == 0xED) return {3, 0x80, 0x9F};  // surrogates above
    if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};  // overlong below
    if (b == 0xF4) return {4, 0x80, 0x8F};  // above U+10FFFF
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    return {0, 0, 0};
}

// Needs 16 readable bytes at p. Any byte of 0x80 or above leaves its top bit in a | b; memcpy
// makes the loads valid at any alignment.
inline bool ascii_block(const std::uint8_t* p) {
    std::uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    return ((a | b) & 0x8080808080808080ull) == 0;
}

}  // namespace

bool Utf8Validator::feed(const std::uint8_t* data, std::size_t size) {
    // A failure is final: later chunks are refused, and complete() stays false.
    if (!ok_) return false;
    std::size_t i = 0;
    // Finish a sequence left open by the previous chunk.
    while (need_ > 0 && i < size) {
        const std::uint8_t b = data[i++];
        if (b < low_ || b > high_) return ok_ = false;
        // Only the second byte of a sequence has special bounds; later ones take the full
        // continuation range.
        low_ = 0x80;
        high_ = 0xBF;
        --need_;
    }
    // Reached with bytes left only when need_ is 0, so data[i] starts a new character.
    while (i < size) {
        // Exported libraries are mostly ASCII: skip it sixteen bytes at a time.
        while (i + 16 <= size && ascii_block(data + i)) i += 16;
        // The skip can land exactly on size, as with 32 ASCII bytes, and data[i] would then be out
        // of bounds.
        if (i >= size) break;
        const std::uint8_t b = data[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        const Lead lead = lead_of(b);
        if (lead.length == 0) return ok_ = false;
        if (i + lead.length <= size) {
            if (data[i + 1] < lead.low || data[i + 1] > lead.high) return ok_ = false;
            for (int k = 2; k < lead.length; ++k)
                if ((data[i + k] & 0xC0) != 0x80) return ok_ = false;
            i += lead.length;
            continue;
        }
        // The sequence runs past this chunk: check what is here and carry the rest.
        need_ = lead.length - 1;
        low_ = lead.low;
        high_ = lead.high;
        ++i;
        while (i < size) {
            const std::uint8_t c = data[i++];
            if (c < low_ || c > high_) return ok_ = false;
            low_ = 0x80;
            high_ = 0xBF;
            --need_;
        }
    }
    return true;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The length check comes first, so a text shorter than the prefix never matches; an empty prefix
// always does.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           ascii_lower(text.substr(0, prefix.size())) == ascii_lower(prefix);
}

// The result points into the caller's bytes, which must outlive it. Text that is all white space
// gives an empty view.
std::string_view trim(std::string_view text) {
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
    };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

std::string os_error_text(int error) {
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size(), i = 0;
    static constexpr char replacement[] = "\xEF\xBF\xBD";
    while (i < n) {
        unsigned char c = p[i];
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            out += replacement;
            ++i;
            continue;
        }
        // j counts the lead and the continuation bytes that follow it, stopping at the first other
        // byte. E2 82 41 stops with j at 2: one replacement, then 41 is read afresh as "A".
        std::size_t j = 1;
        for (; j < len && i + j < n && (p[i + j] & 0xC0) == 0x80; ++j)
            cp = (cp << 6) | (p[i + j] & 0x3F);
        bool ok = j == len;
        if (ok) {
            // The lead masks above let C0 or F5 through, so overlong forms, surrogates and values
            // past U+10FFFF are caught here from the decoded value.
            if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
                cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                ok = false;
        }
        if (ok) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out += replacement;
            i += std::max<std::size_t>(1, j);
        }
    }
    return out;
}

void append_json_escaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::size_t run = 0;  // start of the bytes that need no escape
    for (std::size_t i = 0; i < text.size(); ++i) {
        // As a signed char, bytes from 0x80 up would be negative and be taken for control
        // characters.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Flushes the pending plain bytes before the escape. For a"b this appends a, then \", and
        // the final append after the loop adds b.
        out.append(text, run, i - run);
        run = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
        }
    }
    out.append(text, run, text.size() - run);
}

}  // namespace zelvic::support
