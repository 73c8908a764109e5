#include "src/store/object.h"

#include <cstring>
#include <string>

#include "src/base/coding.h"
#include "src/crypto/sha.h"
#include "src/store/lzma_codec.h"
#include "src/store/lzma_probe.h"

namespace backup {
namespace {

Block16 xor3(const Block16& a, const Block16& b, const uint8_t* c) {
    Block16 r;
    for (size_t i = 0; i < 16; ++i) r[i] = static_cast<uint8_t>(a[i] ^ b[i] ^ c[i]);
    return r;
}

Block16 iv_for(const RepoCipher& cipher, const Id& id) {
    static const Block16 zero{};
    return xor3(cipher.mask, zero, id.data());
}

const Id& empty_content_id() {
    static const Id id = sha256(nullptr, 0);
    return id;
}

Block16 tag_for(const RepoCipher& cipher, const Id& id, const Block16& chaining) {
    return xor3(chaining, cipher.mask, id.data());
}

// Compresses `payload` into out + kHeaderSize when asked and worth it, and
// sets `packed` to the compressed length (left alone, with the header saying
// "not compressed", when the payload is to be stored as is: when the probe
// finds it does not compress cheaply, or level 9 does not make it smaller).
Status compress_payload(uint8_t* out, const uint8_t* payload, size_t length, bool compress,
                        ObjectHeader& header, size_t& packed) {
    if (compress) header.compress_tried = 1;
    if (!compress || !lzma::worth_compressing(payload, length)) return ok;
    size_t room = length - 1;  // "not smaller" surfaces as does_not_fit
    switch (lzma::compress(payload, length, out + kHeaderSize, room, header.lzma_properties)) {
        case lzma::Result::ok:
            header.compressed = 1;
            packed = room;
            return ok;
        case lzma::Result::does_not_fit:
            std::memset(header.lzma_properties, 0, sizeof header.lzma_properties);
            return ok;
        case lzma::Result::stopped:
            return stopped;
        case lzma::Result::error:
            break;
    }
    return Status(failed, 0, "the compressor failed");
}

}  // namespace

ObjectHeader ObjectHeader::parse(const uint8_t* b) {
    ObjectHeader h;
    h.compressed = b[1];
    h.compress_tried = b[2];
    h.pad = b[3];
    h.total_length = coding::get_u32(b + 4);
    h.size = coding::get_u64(b + 8);
    std::memcpy(h.tag.data(), b + 16, 16);
    std::memcpy(h.lzma_properties, b + 32, 5);
    return h;
}

void ObjectHeader::write(uint8_t* b) const {
    std::memset(b, 0, kHeaderSize);
    b[1] = compressed;
    b[2] = compress_tried;
    b[3] = pad;
    coding::put_u32(b + 4, total_length);
    coding::put_u64(b + 8, size);
    std::memcpy(b + 16, tag.data(), 16);
    std::memcpy(b + 32, lzma_properties, 5);
}

Status encode(uint8_t* out, const uint8_t* payload, size_t length, uint64_t size,
              const RepoCipher& cipher, const Id& id, bool compress, size_t& envelope_length) {
    // `out` holds one block's envelope; a longer payload would run past it.
    if (length > kBlockSize)
        return Status(failed, 0,
                      "a payload of " + std::to_string(length) + " bytes is longer than a block");
    ObjectHeader header;
    header.size = size;
    size_t packed = 0;
    if (const Status s = compress_payload(out, payload, length, compress, header, packed); s != ok)
        return s;
    uint8_t* body = out + kHeaderSize;
    // Stored payloads are encrypted straight from the caller's buffer.
    const uint8_t* plain = header.compressed ? body : payload;
    const size_t stored = header.compressed ? packed : length;
    header.pad = static_cast<uint8_t>((16 - stored % 16) % 16);
    const Block16 chaining = cipher.encrypt_cbc(iv_for(cipher, id), plain, stored, body);
    header.tag = tag_for(cipher, id, chaining);
    header.total_length = static_cast<uint32_t>(kHeaderSize + stored + header.pad);
    header.write(out);
    envelope_length = header.total_length;
    return ok;
}

Status decode(uint8_t* out, size_t wanted, uint8_t* envelope, size_t envelope_length,
              const RepoCipher& cipher, const Id& id) {
    if (envelope_length < kHeaderSize) return Status(failed, 0, "shorter than its header");
    const ObjectHeader header = ObjectHeader::parse(envelope);
    if (header.total_length != envelope_length)
        return Status(failed, 0, "its length does not match its header");
    const size_t encrypted = envelope_length - kHeaderSize;
    if (encrypted % 16 != 0 || header.pad > 15 || header.pad > encrypted)
        return Status(failed, 0, "its padding is malformed");
    uint8_t* body = envelope + kHeaderSize;
    const Block16 iv = iv_for(cipher, id);
    Block16 chaining = iv;  // the last ciphertext block, known before decrypting
    if (encrypted > 0) std::memcpy(chaining.data(), body + encrypted - 16, 16);
    if (tag_for(cipher, id, chaining) != header.tag)
        return Status(failed, 0,
                      "its tag does not match (damaged, or sealed for another id or key)");
    const size_t stored = encrypted - header.pad;
    switch (header.compressed) {
        case 0:
            if (stored < wanted) return Status(failed, 0, "its payload is shorter than asked for");
            cipher.decrypt_cbc(iv, body, out, wanted);  // only the blocks asked for
            return ok;
        case 1:
            cipher.decrypt_cbc(iv, body, body, encrypted);
            if (!lzma::decompress(body, stored, out, wanted, header.lzma_properties))
                return Status(failed, 0, "its compressed payload does not decompress");
            return ok;
        default:
            return Status(failed, 0, "its compression flag is unknown");
    }
}

bool sealed_prefix(const uint8_t* header_bytes, const uint8_t* last16, size_t envelope_length,
                   const RepoCipher& cipher, Block16& prefix) {
    if (envelope_length < kHeaderSize || envelope_length > kMaxEnvelope) return false;
    const ObjectHeader header = ObjectHeader::parse(header_bytes);
    const size_t encrypted = envelope_length - kHeaderSize;
    if (header.total_length != envelope_length || encrypted % 16 != 0 || header.pad > 15 ||
        header.pad > encrypted || header.compressed > 1)
        return false;
    if (encrypted == 0) {
        // Without a payload the tag is the IV undone, zero for every id: only
        // the content itself can name it, and an empty content is named by
        // the digest of nothing.
        if (header.size != 0 || header.tag != Block16{}) return false;
        std::memcpy(prefix.data(), empty_content_id().data(), 16);
        return true;
    }
    // tag = last block ^ mask ^ id[0..16], so the id's first half follows.
    prefix = xor3(header.tag, cipher.mask, last16);
    return true;
}

bool seals(const uint8_t* header_bytes, const uint8_t* last16, size_t envelope_length,
           const RepoCipher& cipher, const Id& id) {
    Block16 prefix;
    if (!sealed_prefix(header_bytes, last16, envelope_length, cipher, prefix)) return false;
    if (envelope_length == kHeaderSize) return id == empty_content_id();
    return std::memcmp(prefix.data(), id.data(), 16) == 0;
}

}  // namespace backup
