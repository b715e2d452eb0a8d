#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Text helpers shared by every layer: ASCII case, white space, UTF-8 and the system's error texts.

namespace zelvic::support {

// ASCII letters lowered; every other byte as it is (protocol tokens, header names).
std::string ascii_lower(std::string_view text);
bool starts_with_nocase(std::string_view text, std::string_view prefix);
// Without leading and trailing spaces, tabs, CR, LF, FF and VT.
std::string_view trim(std::string_view text);

// The system's text for an errno value, as failure texts quote it: "Address already in use (os
// error 98)".
std::string os_error_text(int error);

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Appends the characters of `text` (valid UTF-8) as they stand inside a JSON string literal,
// escaped exactly as the JSON library writes them, so that text written by hand and text the
// library dumps are the same bytes.
void append_json_escaped(std::string& out, std::string_view text);

// Incremental UTF-8 check, so a file can be validated in chunks without holding it whole.
// Rejects overlong forms, surrogates and code points above U+10FFFF.
class Utf8Validator {
  public:
    // False as soon as the bytes so far cannot be the start of valid UTF-8.
    bool feed(const std::uint8_t* data, std::size_t size);
    // True when everything fed is valid and no sequence is left open.
    bool complete() const { return ok_ && need_ == 0; }

  private:
    bool ok_ = true;
    int need_ = 0;             // continuation bytes still expected
    std::uint8_t low_ = 0x80;  // bounds of the next continuation byte
    std::uint8_t high_ = 0xBF;
};

inline bool is_valid_utf8(std::string_view text) {
    Utf8Validator v;
    v.feed(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return v.complete();
}

}  // namespace zelvic::support
