// Raw LZMA1 one-shot compression with the object envelope's parameters.
#pragma once

#include <lzma.h>

#include <cstddef>
#include <cstdint>

namespace backup::lzma {

inline constexpr size_t kPropertiesSize = 5;

// stopped: the thread was interrupted (src/platform/interruption.h).
enum class Result { ok, does_not_fit, error, stopped };

// The encoder's settings: level 9, dictionary 4 MiB, lc 3, lp 0, pb 2, 273
// fast bytes, BT4, no end marker.
lzma_options_lzma encoder_options();

// Level 9, dictionary 4 MiB, lc 3, lp 0, pb 2, 273 fast bytes, no end marker.
// Gives up between pieces of 64 KiB when the thread is interrupted.
Result compress(const uint8_t* in, size_t in_length, uint8_t* out, size_t& out_length,
                uint8_t properties[kPropertiesSize]);

// Decodes exactly `wanted` bytes (a prefix of the content is fine); the
// stream may carry an end marker or not.
bool decompress(const uint8_t* in, size_t in_length, uint8_t* out, size_t wanted,
                const uint8_t properties[kPropertiesSize]);

}  // namespace backup::lzma
