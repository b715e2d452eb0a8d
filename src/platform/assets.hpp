#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelvic::platform {

// The interface's files, Brotli-compressed, looked up by exact key ("/index.html").
class EmbeddedAssetTable {
public:
    struct Entry {
        std::string_view key;
        std::span<const std::uint8_t> compressed;
    };

    // `entries` must be sorted by key; `owner` keeps their bytes alive when they are not static.
    EmbeddedAssetTable(std::vector<Entry> entries, std::vector<std::string> script_hashes,
                       std::shared_ptr<const void> owner = {});

    // The table compiled into the program.
    static EmbeddedAssetTable builtin();

    // The asset decompressed in full, or nothing when the key is unknown.
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
    bool contains(std::string_view key) const;
    const std::vector<Entry>& entries() const { return entries_; }
    // The page's own inline-script hashes (none) together with every script hash.
    std::vector<std::string> script_hashes_for(std::string_view page_key) const;

private:
    const Entry* find(std::string_view key) const;
    std::vector<Entry> entries_;
    std::vector<std::string> script_hashes_;
    std::shared_ptr<const void> owner_;
};

struct AssetResponse {
    std::string key;  // the asset that was served
    std::vector<std::uint8_t> bytes;
    std::string content_type;
};

// Answers a request of the web view for a path of its own origin: exact key, then
// path + ".html", path + "/index.html", "index.html". Nothing when none is found.
std::optional<AssetResponse> answer_asset_request(const EmbeddedAssetTable& table, std::string_view path);

// Content type by file signature, else by extension (unknown endings give "text/html").
std::string asset_content_type(std::string_view path, std::span<const std::uint8_t> bytes);

// Percent-decodes; bytes that are not valid UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// Brotli decoding; throws std::runtime_error on corrupt input.
std::vector<std::uint8_t> brotli_decompress(std::span<const std::uint8_t> compressed);

}  // namespace zelvic::platform
