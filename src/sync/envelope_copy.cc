#include "src/sync/envelope_copy.h"

#include <mutex>

#include "src/base/exception.h"
#include "src/content/shared_buffers.h"

#define STOWBOX_MODULE "src\\repo_sync_task"

namespace backup {
namespace {

void move_envelope(RepoEx& source, RepoEx& destination, const Id& id, void* hint) {
    SharedBuffer& buffer = envelope_buffer();
    std::lock_guard<std::mutex> lock(buffer.mutex);
    uint64_t length = kMaxEnvelope;
    source.read_raw(buffer.data, length, id);
    const Status s = hint ? destination.replace_raw(buffer.data, length, id, hint)
                          : destination.write_raw(buffer.data, length, id);
    if (s != ok) STOWBOX_THROW(s, 0);
}

}  // namespace

uint64_t stored_length(RepoEx& repo, const Id& id, void** hint) {
    uint8_t header[kHeaderSize];
    uint64_t capacity = kHeaderSize;
    repo.read_raw(header, capacity, id, hint);
    if (capacity < kHeaderSize) STOWBOX_THROW(failed, 0);
    return ObjectHeader::parse(header).total_length;
}

EnvelopeCopy copy_envelope(RepoEx& source, RepoEx& destination, const Id& id) {
    if (!destination.exists(id)) {
        move_envelope(source, destination, id, nullptr);
        return EnvelopeCopy::written;
    }
    void* hint = nullptr;
    const uint64_t there = stored_length(destination, id, &hint);
    if (stored_length(source, id) >= there) return EnvelopeCopy::kept;
    move_envelope(source, destination, id, hint);
    return EnvelopeCopy::replaced;
}

}  // namespace backup
