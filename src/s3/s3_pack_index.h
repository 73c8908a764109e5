// The index object of one pack object: the local pack index's layout (a
// 32-byte header, "sbpk", the record count at 8, no free records at 16,
// then 48-byte records: id, offset, envelope length), with the pack
// object's length in the header's last eight bytes, so a pack whose index
// was rewritten without its garbage still knows how much it holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/block.h"

namespace backup {

struct PackEntry {
    Id id;
    uint64_t offset = 0;
    uint64_t length = 0;
};

struct PackIndex {
    uint64_t pack_length = 0;
    std::vector<PackEntry> entries;
};

std::string encode_pack_index(const PackIndex& index);
// None when the bytes are not a whole pack index.
std::optional<PackIndex> decode_pack_index(std::string_view bytes);

}  // namespace backup
