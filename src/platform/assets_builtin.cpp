/*
 * Builds the asset table over data linked into the program. Each index entry selects a slice of
 * one shared blob by offset and size; the compressed bytes are not copied, and no owner is passed
 * because the blob is static.
 */
#include "platform/assets.hpp"

#include <cstddef>
#include <cstdint>

namespace zelvic::generated {
struct AssetIndexEntry {
    std::string_view key;
    std::uint32_t offset;
    std::uint32_t size;
    std::uint32_t raw_size;
};
extern "C" const unsigned char zelvic_asset_blob[];
extern const AssetIndexEntry asset_index[];
extern const std::size_t asset_count;
extern const std::string_view script_hashes[];
extern const std::size_t script_hash_count;
}  // namespace zelvic::generated

namespace zelvic::platform {

EmbeddedAssetTable EmbeddedAssetTable::builtin() {
    using namespace zelvic::generated;
    std::vector<Entry> entries;
    entries.reserve(asset_count);
    // Keeps the index order, so the index must already be sorted by key for lookups to work.
    for (std::size_t i = 0; i < asset_count; ++i) {
        const auto& e = asset_index[i];
        entries.push_back({e.key, std::span<const std::uint8_t>(zelvic_asset_blob + e.offset, e.size)});
    }
    std::vector<std::string> hashes(script_hashes, script_hashes + script_hash_count);
    return EmbeddedAssetTable(std::move(entries), std::move(hashes));
}

}  // namespace zelvic::platform
