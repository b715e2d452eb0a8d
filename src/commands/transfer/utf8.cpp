#include "commands/transfer/utf8.hpp"

#include <cstring>

namespace zelvic::transfer {
namespace {

// Length of the sequence a lead byte starts and the bounds of its second byte; 0 for a byte
// that cannot lead (a continuation byte, an overlong C0/C1, F5 and above).
struct Lead {
    int length;
    std::uint8_t low, high;
};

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

inline bool ascii_block(const std::uint8_t* p) {
    std::uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    return ((a | b) & 0x8080808080808080ull) == 0;
}

}  // namespace

bool Utf8Validator::feed(const std::uint8_t* data, std::size_t size) {
    if (!ok_) return false;
    std::size_t i = 0;
    // Finish a sequence left open by the previous chunk.
    while (need_ > 0 && i < size) {
        const std::uint8_t b = data[i++];
        if (b < low_ || b > high_) return ok_ = false;
        low_ = 0x80;
        high_ = 0xBF;
        --need_;
    }
    while (i < size) {
        // Exported libraries are mostly ASCII: skip it sixteen bytes at a time.
        while (i + 16 <= size && ascii_block(data + i)) i += 16;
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

}  // namespace zelvic::transfer
