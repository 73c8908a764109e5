/*
 * Converts bytes to lower-case hex text and back; both directions use only the digits 0-9 and a-f.
 */
#include "src/base/hex.h"

namespace backup {
namespace {

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string hex_lower(const uint8_t* data, size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    // Each byte becomes two characters, so reserving length * 2 avoids regrowth; a length of 0
    // gives an empty string.
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}

std::optional<std::vector<uint8_t>> parse_hex_lower(std::string_view text) {
    // An odd length cannot split into byte pairs, so it fails before allocating; empty text gives
    // an empty vector, not none.
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> bytes(text.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int high = digit_value(text[2 * i]);
        const int low = digit_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return bytes;
}

}  // namespace backup
