// Raw LZMA1 one-shot compression with the object envelope's parameters.
#pragma once

#include <lzma.h>

#include <cstddef>
#include <cstdint>

namespace backup::lzma {

inline constexpr size_t kPropertiesSize = 5;

// stopped: the thread was interrupted (src/platform/interruption.h).
enum class Result { ok, does_not_fit, error, stopped };

// The largest dictionary: one block.
inline constexpr uint32_t kLargestDictionary = 0x400000;

// The dictionary for a payload of `length` bytes: the smallest of the sizes
// 2^n and 3 * 2^(n-1) that holds it, at least liblzma's 4 KiB and at most
// kLargestDictionary. No match reaches further back than the payload, so a
// larger one only costs the encoder memory and time to clear its tables.
uint32_t dictionary_for(size_t length);

// The encoder's settings for a payload of `length` bytes: level 9, the
// dictionary above, lc 3, lp 0, pb 2, 273 fast bytes, BT4, no end marker.
lzma_options_lzma encoder_options(size_t length = kLargestDictionary);

// With encoder_options(in_length); the properties carry the dictionary size.
// Gives up between pieces of 64 KiB when the thread is interrupted.
Result compress(const uint8_t* in, size_t in_length, uint8_t* out, size_t& out_length,
                uint8_t properties[kPropertiesSize]);

// Decodes exactly `wanted` bytes (a prefix of the content is fine); the
// stream may carry an end marker or not.
bool decompress(const uint8_t* in, size_t in_length, uint8_t* out, size_t wanted,
                const uint8_t properties[kPropertiesSize]);

}  // namespace backup::lzma
