#include "support/text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

using zelvic::support::Utf8Validator;

namespace {

bool valid_in_pieces(const std::string& text, std::size_t piece) {
    Utf8Validator v;
    for (std::size_t at = 0; at < text.size(); at += piece)
        v.feed(reinterpret_cast<const std::uint8_t*>(text.data()) + at,
               std::min(piece, text.size() - at));
    return v.complete();
}

// Files are checked in chunks, so every verdict must hold wherever a chunk boundary falls.
TEST(Utf8, VerdictDoesNotDependOnChunkBoundaries) {
    const std::string ascii(37, 'a');
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {ascii, true},
        {ascii + "Caf\xC3\xA9 \xE2\x80\x93 \xF0\x9D\x84\x9E" + ascii, true},  // é – 𝄞
        {"\xF4\x8F\xBF\xBF", true},                                           // U+10FFFF
        {"\xEF\xBF\xBD", true},                                               // U+FFFD
        {ascii + "\xC3\x28" + ascii, false},                                  // bad continuation
        {"\xC0\x80", false},                                                  // overlong NUL
        {"\xE0\x80\xAF", false},                                              // overlong
        {"\xF0\x80\x80\xAF", false},                                          // overlong
        {"\xED\xA0\x80", false},                                              // surrogate
        {"\xF4\x90\x80\x80", false},                                          // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\x80", false},              // lone continuation
        {ascii + "\xE2\x82", false},  // cut short at the end
        {"\xFF\xFE", false},
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(zelvic::support::is_valid_utf8(text), valid) << ::testing::PrintToString(text);
        for (std::size_t piece = 1; piece <= 5; ++piece)
            EXPECT_EQ(valid_in_pieces(text, piece), valid)
                << ::testing::PrintToString(text) << " in pieces of " << piece;
    }
}

// Messages written by hand must be the very bytes the JSON library writes for the same text.
TEST(JsonEscape, WritesWhatTheJsonLibraryWrites) {
    std::vector<std::string> cases = {
        "",
        "plain",
        "/music/AC\"DC\\Live/01 \"Intro\".flac",
        "tab\there, line\nbreak, cr\r, ff\f, bs\b",
        "Caf\xC3\xA9 \xE2\x80\x93 \xF0\x9D\x84\x9E \xE2\x80\xA8 \xEF\xBF\xBD",
    };
    for (int c = 0; c < 0x80; ++c) cases.push_back(std::string(1, static_cast<char>(c)) + "x");
    for (const auto& text : cases) {
        std::string escaped = "\"";
        zelvic::support::append_json_escaped(escaped, text);
        escaped += '"';
        EXPECT_EQ(escaped, nlohmann::ordered_json(text).dump()) << ::testing::PrintToString(text);
    }
}

}  // namespace
