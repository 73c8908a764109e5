// The index object of one pack object: the local pack index's layout (a
// 32-byte header, "sbpk", the record count at 8, no free records at 16,
// then 48-byte records: id, offset, envelope length), with the pack
// object's length in the header's last eight bytes, so a pack whose index
// was rewritten without its garbage still knows how much it holds. After
// the records, the 48-byte header of each envelope in the same order, so a
// size is known without a request per object (an index without them reads
// too).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/block.h"

namespace backup {

inline constexpr size_t kEnvelopeHeader = 48;

struct PackEntry {
    Id id;
    uint64_t offset = 0;
    uint64_t length = 0;
    std::array<uint8_t, kEnvelopeHeader> header{};  // the envelope's first bytes
    bool has_header = false;
};

struct PackIndex {
    uint64_t pack_length = 0;
    std::vector<PackEntry> entries;
};

std::string encode_pack_index(const PackIndex& index);
// None when the bytes are not a whole pack index.
std::optional<PackIndex> decode_pack_index(std::string_view bytes);

}  // namespace backup
