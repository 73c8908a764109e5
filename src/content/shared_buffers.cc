/*
 * Each accessor returns its own static buffer of kMaxEnvelope bytes, made on its first call, with
 * a mutex for callers.
 */
#include "src/content/shared_buffers.h"

#include <memory>

#include "src/store/object.h"

namespace backup {
namespace {

struct OwnedBuffer {
    std::unique_ptr<uint8_t[]> storage{new uint8_t[kMaxEnvelope]};
    // Points at storage, which owns the bytes.
    SharedBuffer shared{{}, storage.get()};
};

}  // namespace

SharedBuffer& plain_buffer() {
    static OwnedBuffer buffer;
    return buffer.shared;
}

SharedBuffer& envelope_buffer() {
    static OwnedBuffer buffer;
    return buffer.shared;
}

}  // namespace backup
