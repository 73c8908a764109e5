// Whether an envelope a peer sent can be opened under its id with the
// served repository's cipher, before the server stores it. A damaged or
// foreign envelope stored under a real id would make every later copy of
// the good object skip it as present: the object would be lost for good.
#pragma once

#include <cstdint>

#include "src/base/block.h"
#include "src/crypto/repo_cipher.h"
#include "src/net/byte_buffer.h"

namespace backup::net {

// Scratch for the check, kept per connection: the process-wide buffers may
// be held by a local thread waiting for this very server (a copy to a peer
// in the same process), and a slow peer must not stall local work.
struct EnvelopeScratch {
    ByteBuffer envelope;
    ByteBuffer plain;
};

// Tag and header, decryption (and decompression), and for a leaf or a
// listing the content's hash against the id.
bool envelope_opens(const uint8_t* envelope, uint64_t length, const Id& id,
                    const RepoCipher& cipher, EnvelopeScratch& scratch);

}  // namespace backup::net
