/*
 * Moves raw envelopes between repositories through a leased pool buffer, and reads stored headers
 * so that copy_envelope keeps a destination envelope unless the source's is shorter.
 */
#include "src/sync/envelope_copy.h"

#include <mutex>

#include "src/base/exception.h"
#include "src/content/buffer_pool.h"

namespace backup {
namespace {

void move_envelope(Repository& source, Repository& destination, const Id& id, bool replace) {
    BufferLease buffer = buffer_pool().take();
    // Starts at the buffer's full size; the write sends the length left in it after the read.
    uint64_t length = kMaxEnvelope;
    source.read_raw(buffer.envelope(), length, id);
    const Status s = replace ? destination.replace_raw(buffer.envelope(), length, id)
                             : destination.write_raw(buffer.envelope(), length, id);
    if (s != ok) STOWBOX_THROW(s, 0);
}

}  // namespace

ObjectHeader read_header(Repository& repo, const Id& id) {
    uint8_t header[kHeaderSize];
    uint64_t capacity = kHeaderSize;
    repo.read_raw(header, capacity, id);
    // A read shorter than a header leaves nothing to parse, so it fails naming the object.
    if (capacity < kHeaderSize)
        STOWBOX_THROW_MSG(failed, 0, "the object " + to_hex(id) + " is shorter than its header");
    return ObjectHeader::parse(header);
}

uint64_t stored_length(Repository& repo, const Id& id) {
    return read_header(repo, id).total_length;
}

EnvelopeCopy copy_envelope(Repository& source, Repository& destination, const Id& id) {
    if (!destination.exists(id)) {
        move_envelope(source, destination, id, false);
        return EnvelopeCopy::written;
    }
    const uint64_t there = stored_length(destination, id);
    // Equal or longer keeps the destination's copy: a source of 900 bytes against a destination of
    // 1200 replaces it, while 1200 against 1200 keeps it.
    if (stored_length(source, id) >= there) return EnvelopeCopy::kept;
    move_envelope(source, destination, id, true);
    return EnvelopeCopy::replaced;
}

}  // namespace backup
