#include "commands/transfer/utf8.hpp"

#include <cstring>

namespace zelvic::transfer {

bool Utf8Validator::feed(const std::uint8_t* data, std::size_t size) {
    if (!ok_) return false;
    std::size_t i = 0;
    while (i < size) {
        if (need_ == 0) {
            // Exported libraries are nearly all ASCII: skip it eight bytes at a time.
            while (i + 8 <= size) {
                std::uint64_t word;
                std::memcpy(&word, data + i, 8);
                if (word & 0x8080808080808080ull) break;
                i += 8;
            }
            if (i >= size) break;
            const std::uint8_t b = data[i++];
            if (b < 0x80) continue;
            low_ = 0x80;
            high_ = 0xBF;
            if (b >= 0xC2 && b <= 0xDF) {
                need_ = 1;
            } else if (b >= 0xE0 && b <= 0xEF) {
                need_ = 2;
                if (b == 0xE0) low_ = 0xA0;   // overlong
                if (b == 0xED) high_ = 0x9F;  // surrogates
            } else if (b >= 0xF0 && b <= 0xF4) {
                need_ = 3;
                if (b == 0xF0) low_ = 0x90;   // overlong
                if (b == 0xF4) high_ = 0x8F;  // above U+10FFFF
            } else {
                ok_ = false;
                return false;
            }
        } else {
            const std::uint8_t b = data[i++];
            if (b < low_ || b > high_) {
                ok_ = false;
                return false;
            }
            low_ = 0x80;
            high_ = 0xBF;
            --need_;
        }
    }
    return true;
}

}  // namespace zelvic::transfer
