/*
 * Answers the web view's requests from the embedded, compressed files. `answer_asset_request`
 * turns a path into candidate keys and serves the first one the table holds. The table finds a key
 * by binary search and decompresses its data afresh on every request, and `asset_content_type`
 * then labels the result from its bytes or its extension. Entries are only views, so the data
 * behind them must live as long as the table.
 */
#include "platform/assets.hpp"

#include "support/text.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

namespace zelvic::platform {

EmbeddedAssetTable::EmbeddedAssetTable(std::vector<Entry> entries, std::vector<std::string> hashes,
                                       std::shared_ptr<const void> owner)
    : entries_(std::move(entries)), script_hashes_(std::move(hashes)), owner_(std::move(owner)) {}

const EmbeddedAssetTable::Entry* EmbeddedAssetTable::find(std::string_view key) const {
    // `lower_bound` yields the first key that is not smaller, which may be a different one, hence
    // the equality test below. In an unsorted table, existing keys could be missed.
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const Entry& e, std::string_view k) { return e.key < k; });
    if (it == entries_.end() || it->key != key) return nullptr;
    return &*it;
}

bool EmbeddedAssetTable::contains(std::string_view key) const { return find(key) != nullptr; }

std::optional<std::vector<std::uint8_t>> EmbeddedAssetTable::get(std::string_view key) const {
    const Entry* entry = find(key);
    if (!entry) return std::nullopt;
    return brotli_decompress(entry->compressed);
}

// The page key is ignored, so every page gets the same list.
std::vector<std::string> EmbeddedAssetTable::script_hashes_for(std::string_view) const {
    return script_hashes_;
}

std::vector<std::uint8_t> brotli_decompress(std::span<const std::uint8_t> compressed) {
    std::vector<std::uint8_t> out;
    out.reserve(compressed.size());
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) throw std::runtime_error("brotli: out of memory");
    // Frees the decoder on every way out, including the throw below and a failed allocation while
    // `out` grows.
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> guard(
        state, BrotliDecoderDestroyInstance);
    std::size_t available_in = compressed.size();
    const std::uint8_t* next_in = compressed.data();
    std::array<std::uint8_t, 65536> chunk{};
    for (;;) {
        std::size_t available_out = chunk.size();
        std::uint8_t* next_out = chunk.data();
        BrotliDecoderResult result = BrotliDecoderDecompressStream(
            state, &available_in, &next_in, &available_out, &next_out, nullptr);
        // The decoder has moved `next_out` past what it wrote. The bytes are stored before the
        // result is examined because the final piece arrives together with success.
        out.insert(out.end(), chunk.data(), next_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        // A request for more input also ends here: the whole asset was supplied at once, so
        // wanting more means it is truncated.
        throw std::runtime_error("brotli: corrupt asset");
    }
}


// Collects raw bytes first and repairs UTF-8 once at the end, because one character may span
// several escapes: `%C3%A9` must become two bytes before it can be read as one letter.
std::string percent_decode_lossy(std::string_view text) {
    std::string raw;
    raw.reserve(text.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two characters after the percent sign. Incomplete or non-hex ones are
        // kept literally, so `100%` stays unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                raw.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        raw.push_back(text[i]);
    }
    return support::utf8_lossy(raw);
}

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool starts_with_bytes(std::span<const std::uint8_t> b, std::string_view sig, std::size_t at = 0) {
    if (b.size() < at + sig.size()) return false;
    return std::equal(sig.begin(), sig.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char a, std::uint8_t c) { return static_cast<std::uint8_t>(a) == c; });
}

bool looks_like_html(std::span<const std::uint8_t> b) {
    std::size_t i = 0;
    while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\r' || b[i] == '\n')) ++i;
    static constexpr std::string_view tags[] = {"<!doctype html", "<html", "<head", "<script",
                                                "<iframe", "<h1", "<div", "<font", "<table",
                                                "<a", "<style", "<title", "<b", "<body",
                                                "<br", "<p", "<!--"};
    for (auto tag : tags) {
        // Requires one byte beyond the tag, since the check below reads it.
        if (b.size() < i + tag.size() + 1) continue;
        bool match = true;
        for (std::size_t k = 0; k < tag.size() && match; ++k)
            match = std::tolower(b[i + k]) == static_cast<unsigned char>(tag[k]);
        if (!match) continue;
        std::uint8_t next = b[i + tag.size()];
        // The following byte keeps `<b` from matching a longer word such as `<bold`. A comment
        // opener needs no such delimiter.
        if (tag == "<!--" || next == ' ' || next == '>') return true;
    }
    return false;
}

std::optional<std::string> sniff(std::span<const std::uint8_t> b) {
    if (starts_with_bytes(b, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts_with_bytes(b, "\xFF\xD8\xFF")) return "image/jpeg";
    if (starts_with_bytes(b, "GIF87a") || starts_with_bytes(b, "GIF89a")) return "image/gif";
    // RIFF is a container shared by several formats, so the name at offset 8 has to match too.
    if (starts_with_bytes(b, "RIFF") && starts_with_bytes(b, "WEBP", 8)) return "image/webp";
    // Two ordinary letters are weak evidence, so a minimum size is required as well.
    if (starts_with_bytes(b, "BM") && b.size() > 14) return "image/bmp";
    // The explicit length matters because the signature contains zero bytes, at which a plain
    // literal would be cut short.
    if (starts_with_bytes(b, std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
    if (starts_with_bytes(b, "%PDF")) return "application/pdf";
    // The literal is split because `a` is a hex digit and would otherwise be read as part of the
    // `\x00` escape.
    if (starts_with_bytes(b, std::string_view("\x00" "asm", 4))) return "application/wasm";
    if (looks_like_html(b)) return "text/html";
    return std::nullopt;
}

}  // namespace

std::string asset_content_type(std::string_view path, std::span<const std::uint8_t> bytes) {
    // SVG is text that may open with a comment, which the sniffer would report as HTML, so its
    // extension decides instead.
    if (!ends_with(path, ".svg")) {
        if (auto sniffed = sniff(bytes); sniffed && *sniffed != "text/plain") return *sniffed;
    }
    auto dot = path.rfind('.');
    // Takes the text after the last dot: `/app.min.js` gives `js`. A path without a dot gets an
    // empty extension and ends at the HTML default.
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
    struct Known {
        std::string_view ext, type;
    };
    static constexpr Known known[] = {
        {"css", "text/css"},         {"less", "text/css"},          {"sass", "text/css"},
        {"styl", "text/css"},        {"csv", "text/csv"},           {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"}, {"js", "text/javascript"}, {"mjs", "text/javascript"},
        {"json", "application/json"}, {"jsonld", "application/ld+json"}, {"mp4", "video/mp4"},
        {"bin", "application/octet-stream"}, {"rtf", "application/rtf"}, {"svg", "image/svg+xml"},
        {"txt", "text/plain"},
    };
    for (const auto& k : known)
        if (k.ext == ext) return std::string(k.type);
    return "text/html";
}

std::optional<AssetResponse> answer_asset_request(const EmbeddedAssetTable& table, std::string_view request) {
    std::string_view trimmed = request;
    // Only one literal trailing slash is dropped, before decoding. A request for `/` thus becomes
    // empty and selects `index.html`.
    if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    std::string path = percent_decode_lossy(trimmed);
    if (path.empty())
        path = "index.html";
    else if (path.front() == '/')
        path.erase(0, 1);
    auto as_key = [](const std::string& p) { return !p.empty() && p.front() == '/' ? p : "/" + p; };
    // For `/docs/` the keys are `/docs`, `/docs.html`, `/docs/index.html` and `/index.html`. The
    // last makes unknown paths show the start page, so nothing is returned only if that is absent
    // too.
    const std::string candidates[] = {as_key(path), as_key(path + ".html"), as_key(path + "/index.html"),
                                      as_key("index.html")};
    for (const auto& key : candidates) {
        if (auto bytes = table.get(key)) {
            AssetResponse response{key, std::move(*bytes), {}};
            // Uses the key that was found, not the requested path, so a fallback page is typed by
            // its own extension. The bytes are read from the response because they were just moved
            // there.
            response.content_type = asset_content_type(key, response.bytes);
            return response;
        }
    }
    return std::nullopt;
}

}  // namespace zelvic::platform
