// A fixed-size identifier: object ids and backup ids are TBlock<256>.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "src/base/coding.h"

namespace backup {

template <int Bits>
struct TBlock {
    static_assert(Bits % 8 == 0, "whole bytes only");
    static constexpr size_t kBytes = Bits / 8;

    std::array<uint8_t, kBytes> bytes{};

    const uint8_t* data() const { return bytes.data(); }
    uint8_t* data() { return bytes.data(); }

    // Ids are uniform digests, so the first word is a good hash on its own.
    uint32_t first_word() const { return coding::get_u32(bytes.data()); }

    bool operator==(const TBlock&) const = default;
    auto operator<=>(const TBlock&) const = default;

    static TBlock from_bytes(const uint8_t* p) {
        TBlock b;
        std::memcpy(b.bytes.data(), p, kBytes);
        return b;
    }
};

using Id = TBlock<256>;

template <int Bits>
std::string to_hex(const TBlock<Bits>& b) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(b.kBytes * 2, '0');
    for (size_t i = 0; i < b.kBytes; ++i) {
        out[2 * i] = kDigits[b.bytes[i] >> 4];
        out[2 * i + 1] = kDigits[b.bytes[i] & 15];
    }
    return out;
}

namespace detail {
inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // upper case is not part of the text form
}
}  // namespace detail

// Parses exactly 2 * kBytes lower-case hex digits.
template <int Bits>
bool from_hex(std::string_view text, TBlock<Bits>& out) {
    if (text.size() != out.kBytes * 2) return false;
    TBlock<Bits> b;
    for (size_t i = 0; i < b.kBytes; ++i) {
        const int hi = detail::hex_value(text[2 * i]);
        const int lo = detail::hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        b.bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    out = b;
    return true;
}

struct IdHash {
    size_t operator()(const Id& id) const { return id.first_word(); }
};

}  // namespace backup
