/*
 * Tests how request paths are turned into embedded assets and how those are unpacked. Fixture
 * compresses a small set of files with Brotli and builds a table from them; answer_asset_request
 * then picks a key, unpacks the bytes and names a content type. Further tests cover an empty
 * table, corrupt data, percent decoding and the assets built into the program.
 */
#include "platform/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>

using namespace zelvic::platform;

namespace {

std::vector<std::uint8_t> compress(const std::string& text) {
    // The encoder needs room for its worst case. size goes in as the capacity and comes back as
    // the length written, and the resize below cuts the buffer to that.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

const std::string shell = "<!doctype html>\n<html lang=\"en\"><head><title>Zelvic</title></head><body></body></html>\n";

struct Fixture {
    // Declared before table and so destroyed after it, which keeps the compressed bytes alive as
    // long as the table exists.
    std::map<std::string, std::vector<std::uint8_t>> packed;
    EmbeddedAssetTable table{{}, {}};

    Fixture() {
        // The binary samples pass explicit lengths (8 and 16) because they contain zero bytes, at
        // which a plain C string would end.
        const std::map<std::string, std::string> files = {
            {"/index.html", shell},
            {"/_app/version.json", "{\"version\":\"1\"}"},
            {"/_app/immutable/entry/start.abc.js", "export const a=1;"},
            {"/_app/immutable/assets/roboto.woff2", std::string("wOF2\0\1\0\0", 8)},
            {"/_app/immutable/assets/app.css", "body{margin:0}"},
            {"/icon.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
            {"/cover.webp", std::string("RIFF\0\0\0\0WEBPVP8 ", 16)},
            {"/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>"},
            {"/docs.html", "<p>docs</p>"},
            {"/guide/index.html", "<p>guide</p>"},
            {"/a b.txt", "spaced"},
        };
        for (const auto& [k, v] : files) packed[k] = compress(v);
        std::vector<EmbeddedAssetTable::Entry> entries;
        for (const auto& [k, v] : packed) entries.push_back({k, v});
        table = EmbeddedAssetTable(std::move(entries), {"'sha256-x'"});
    }
};

}  // namespace

TEST(AssetRequests, FollowTheLookupOrder) {
    Fixture f;
    struct Case {
        std::string path, key, type;
    };
    // The rows cover the ways to a key: the decoded path itself, a trailing slash dropped, ".html"
    // added ("/docs"), "/index.html" added ("/guide"), and last the page shell for paths that
    // match nothing, such as "/app/settings".
    const std::vector<Case> cases = {
        {"", "/index.html", "text/html"},
        {"/", "/index.html", "text/html"},
        {"/app/settings", "/index.html", "text/html"},
        {"/_app/immutable/entry/start.abc.js/", "/_app/immutable/entry/start.abc.js", "text/javascript"},
        {"/_app%2Fversion.json", "/_app/version.json", "application/json"},
        {"/_app/immutable/assets/roboto.woff2", "/_app/immutable/assets/roboto.woff2", "text/html"},
        {"/_app/immutable/assets/app.css", "/_app/immutable/assets/app.css", "text/css"},
        {"/icon.png", "/icon.png", "image/png"},
        {"/cover.webp", "/cover.webp", "image/webp"},
        {"/logo.svg", "/logo.svg", "image/svg+xml"},
        {"/docs", "/docs.html", "text/html"},
        {"/guide", "/guide/index.html", "text/html"},
        {"/guide/", "/guide/index.html", "text/html"},
        {"/a%20b.txt", "/a b.txt", "text/plain"},
        {"/INDEX.HTML", "/index.html", "text/html"},  // no case folding: falls back to the shell
        {"//index.html", "/index.html", "text/html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto answer = answer_asset_request(f.table, c.path);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->key, c.key);
        EXPECT_EQ(answer->content_type, c.type);
    }
}

TEST(AssetRequests, ServeThePageShellByteForByte) {
    Fixture f;
    auto answer = answer_asset_request(f.table, "/");
    ASSERT_TRUE(answer);
    EXPECT_EQ(std::string(answer->bytes.begin(), answer->bytes.end()), shell);
    EXPECT_EQ(f.table.script_hashes_for("/index.html"), std::vector<std::string>{"'sha256-x'"});
}

TEST(AssetRequests, FailWithoutAnyFallback) {
    // The fallback page is itself an entry of the table, so with no entries a request yields an
    // empty optional and not an exception.
    EmbeddedAssetTable empty({}, {});
    EXPECT_FALSE(answer_asset_request(empty, "/app/settings").has_value());
}

TEST(AssetRequests, CorruptAssetThrows) {
    std::vector<std::uint8_t> junk = {0xff, 0xff, 0xff, 0xff};
    // Construction stands outside EXPECT_THROW, so it must accept the bad bytes; they are found to
    // be no Brotli stream only when get unpacks them.
    EmbeddedAssetTable table({{"/index.html", junk}}, {});
    EXPECT_THROW(table.get("/index.html"), std::runtime_error);
}

TEST(PercentDecoding, IsLossyForInvalidText) {
    struct Case {
        const char *in, *out;
    };
    // Malformed escapes such as "%zz" and a lone "%" stay as written. Escapes that decode to
    // invalid UTF-8 become U+FFFD, the bytes EF BF BD: "%E2%82" is the start of a three-byte
    // character and gives one replacement, not two.
    const Case cases[] = {
        {"/a%2Fb", "/a/b"},  {"%41%42", "AB"},          {"%zz", "%zz"},          {"100%", "100%"},
        {"%ff", "\xEF\xBF\xBD"}, {"%C3%A9", "\xC3\xA9"}, {"%C3", "\xEF\xBF\xBD"}, {"%E2%82", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_decode_lossy(c.in), c.out) << c.in;
}

TEST(BuiltinAssets, HoldThePageShell) {
    auto table = EmbeddedAssetTable::builtin();
    auto shell_page = table.get("/index.html");
    ASSERT_TRUE(shell_page.has_value());
    std::string text(shell_page->begin(), shell_page->end());
    EXPECT_NE(text.find("<title>Zelvic</title>"), std::string::npos);
    EXPECT_NE(text.find("lang=\"en\""), std::string::npos);
    EXPECT_NE(text.find("width=device-width, initial-scale=1.0, viewport-fit=cover"), std::string::npos);
    // Each embedded script needs its hash listed for the page, so the counts must agree. The
    // length test comes first because size() - 3 would wrap around for a shorter key and make
    // substr throw.
    std::size_t scripts = 0;
    for (const auto& e : table.entries())
        if (e.key.size() > 3 && e.key.substr(e.key.size() - 3) == ".js") ++scripts;
    EXPECT_EQ(table.script_hashes_for("/index.html").size(), scripts);
}
