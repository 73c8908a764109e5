/*
 * Encodes and decodes a pack object's index: the header, one fixed record per entry, then
 * optionally every entry's envelope header in the same order.
 */
#include "src/s3/s3_pack_index.h"

#include <cstring>

#include "src/base/coding.h"

namespace backup {
namespace {

constexpr uint8_t kMagic[4] = {'s', 'b', 'p', 'k'};
constexpr size_t kHeader = 32;
constexpr size_t kRecord = 48;

}  // namespace

std::string encode_pack_index(const PackIndex& index) {
    // Two entries take 32 + 2 × 96 = 224 bytes, zero-filled first.
    std::string bytes(kHeader + index.entries.size() * (kRecord + kEnvelopeHeader), '\0');
    auto* out = reinterpret_cast<uint8_t*>(bytes.data());
    std::memcpy(out, kMagic, 4);
    coding::put_u64(out + 8, index.entries.size());
    coding::put_u64(out + 16, 0);
    coding::put_u64(out + 24, index.pack_length);
    uint8_t* record = out + kHeader;
    for (const PackEntry& entry : index.entries) {
        std::memcpy(record, entry.id.data(), 32);
        coding::put_u64(record + 32, entry.offset);
        coding::put_u64(record + 40, entry.length);
        record += kRecord;
    }
    for (const PackEntry& entry : index.entries) {
        std::memcpy(record, entry.header.data(), kEnvelopeHeader);
        record += kEnvelopeHeader;
    }
    return bytes;
}

std::optional<PackIndex> decode_pack_index(std::string_view bytes) {
    if (bytes.size() < kHeader) return std::nullopt;
    const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
    if (std::memcmp(in, kMagic, 4) != 0) return std::nullopt;
    const uint64_t count = coding::get_u64(in + 8);
    // Only two sizes are accepted after the header: count records alone, or count records plus as
    // many envelope headers. With 96 bytes left, a count of 2 reads as bare records and a count of
    // 1 as one record with its header.
    const uint64_t room = bytes.size() - kHeader;
    const bool with_headers = room == count * (kRecord + kEnvelopeHeader);
    if (coding::get_u64(in + 16) != 0 || count > room / kRecord ||
        (room != count * kRecord && !with_headers))
        return std::nullopt;
    PackIndex index;
    index.pack_length = coding::get_u64(in + 24);
    index.entries.resize(count);
    const uint8_t* record = in + kHeader;
    for (PackEntry& entry : index.entries) {
        std::memcpy(entry.id.data(), record, 32);
        entry.offset = coding::get_u64(record + 32);
        entry.length = coding::get_u64(record + 40);
        // Every entry must end within the pack's length, and the second test rejects a sum that
        // wraps around.
        if (entry.offset + entry.length > index.pack_length || entry.offset + entry.length < entry.offset)
            return std::nullopt;
        record += kRecord;
    }
    if (with_headers) {
        for (PackEntry& entry : index.entries) {
            std::memcpy(entry.header.data(), record, kEnvelopeHeader);
            // has_header stays false for an index written without envelope headers.
            entry.has_header = true;
            record += kEnvelopeHeader;
        }
    }
    return index;
}

}  // namespace backup
