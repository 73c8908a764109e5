/*
 * Holds one pack's bytes in an anonymous mapping of fixed capacity, filled slot by slot and
 * unmapped when the buffer is destroyed.
 */
#include "src/s3/s3_pack_buffer.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include "src/base/exception.h"

namespace backup {

PackBuffer::PackBuffer(size_t capacity) : capacity_(capacity) {
    void* mapped =
        mmap(nullptr, capacity_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) STOWBOX_THROW_MSG(os_error, errno, "no memory for a pack");
    data_ = static_cast<uint8_t*>(mapped);
}

PackBuffer::~PackBuffer() {
    munmap(data_, capacity_);
}

void PackBuffer::append(const uint8_t* bytes, size_t length, size_t slot) {
    // A slot must fit in the capacity left and hold the whole envelope; nothing is copied when
    // either test fails.
    if (size_ + slot > capacity_ || length > slot)
        STOWBOX_THROW_MSG(failed, 0, "an envelope does not fit its pack");
    std::memcpy(data_ + size_, bytes, length);
    // A fresh mapping reads as zeros: the padding needs no writing.
    size_ += slot;
}

}  // namespace backup
