#include "src/net/envelope_check.h"

#include <cstring>

#include "src/base/exception.h"
#include "src/content/repo.h"
#include "src/crypto/sha.h"
#include "src/store/object.h"

namespace backup::net {

bool envelope_opens(const uint8_t* envelope, uint64_t length, const Id& id,
                    const RepoCipher& cipher, EnvelopeScratch& scratch) {
    // The cheap checks first: no decryption, and nothing reported for
    // what a stranger can send at will.
    if (length < kHeaderSize || length > kMaxEnvelope ||
        !seals(envelope, envelope + length - 16, length, cipher, id))
        return false;
    const ObjectHeader header = ObjectHeader::parse(envelope);
    uint64_t payload = 0;
    try {
        payload = payload_length_for(header.size);
    } catch (const Exception&) {
        return false;  // no content is that large
    }
    if (payload > kBlockSize) return false;
    uint8_t* copy = scratch.envelope.at_least(length);
    uint8_t* plain = scratch.plain.at_least(payload);
    std::memcpy(copy, envelope, length);  // decode works in place
    if (decode(plain, payload, copy, length, cipher, id) != ok) return false;
    return header.size > kBlockSize || sha256(plain, payload) == id;
}

}  // namespace backup::net
