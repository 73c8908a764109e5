// The object envelope: a 48-byte header and the payload, optionally LZMA
// compressed, always AES-256-CBC encrypted under the repository's cipher.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/base/block.h"
#include "src/base/status.h"
#include "src/crypto/repo_cipher.h"

namespace backup {

inline constexpr size_t kHeaderSize = 48;
inline constexpr size_t kBlockSize = 0x400000;                    // largest payload
inline constexpr size_t kMaxEnvelope = kBlockSize + kHeaderSize;  // 0x400030

struct ObjectHeader {
    uint8_t compressed = 0;
    uint8_t compress_tried = 0;
    uint8_t pad = 0;
    uint32_t total_length = 0;
    uint64_t size = 0;
    Block16 tag{};
    uint8_t lzma_properties[5] = {};

    static ObjectHeader parse(const uint8_t* bytes);
    void write(uint8_t* bytes) const;  // all 48 bytes, reserved ones zero
};

// Seals `payload` (at most kBlockSize bytes) into `out` (at least
// kMaxEnvelope bytes) and sets `envelope_length`. `size` is the logical size
// of the content the object stands for. Returns ok; stopped when the thread
// was interrupted while compressing; failed, saying why, for a payload
// longer than a block or a compressor failure other than not shrinking.
Status encode(uint8_t* out, const uint8_t* payload, size_t length, uint64_t size,
              const RepoCipher& cipher, const Id& id, bool compress, size_t& envelope_length);

// Opens `envelope` (decrypted in place: scratch afterwards) and copies the
// first `wanted` payload bytes to `out`. Returns ok, or failed with what is
// wrong with the envelope.
Status decode(uint8_t* out, size_t wanted, uint8_t* envelope, size_t envelope_length,
              const RepoCipher& cipher, const Id& id);

// True when an envelope of `envelope_length` bytes with this 48-byte header
// and these last 16 bytes is well formed and sealed for `id` under `cipher`
// (header fields and tag; the payload is not decrypted).
bool seals(const uint8_t* header, const uint8_t* last16, size_t envelope_length,
           const RepoCipher& cipher, const Id& id);

// The first 16 bytes of the only ids such an envelope can be sealed for (the
// tag fixes them; an empty payload can only be empty content). False when
// the envelope is not well formed.
bool sealed_prefix(const uint8_t* header, const uint8_t* last16, size_t envelope_length,
                   const RepoCipher& cipher, Block16& prefix);

}  // namespace backup
