// sources: src/platform/assets.cpp
// Any request path of the asset scheme answers one of the program's own assets or nothing:
// percent escapes and dots cannot name anything outside the table.
#include "platform/assets.hpp"
#include "support/text.hpp"

#include <cstdlib>

using namespace zelvic;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const platform::EmbeddedAssetTable table = platform::EmbeddedAssetTable::builtin();
    const std::string_view request(reinterpret_cast<const char*>(data), size);
    const std::string decoded = platform::percent_decode_lossy(request);
    if (!support::is_valid_utf8(decoded)) std::abort();
    if (const auto answer = platform::answer_asset_request(table, request)) {
        if (!table.contains(answer->key) || answer->key.empty() || answer->key.front() != '/')
            std::abort();
        if (answer->content_type.empty()) std::abort();
    }
    return 0;
}
