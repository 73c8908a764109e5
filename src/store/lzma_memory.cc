/*
 * Gives liblzma an allocator that takes blocks of kMapped bytes and more from mmap and smaller
 * ones from malloc. Each block's full length is written into a prefix, so release can tell which
 * way to free it.
 */
#include "src/store/lzma_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace backup::lzma {
namespace {

constexpr size_t kMapped = size_t{1} << 20;
// Before each block: its length and whether it was mapped; keeps malloc's alignment.
constexpr size_t kPrefix = 16;

void* allocate(void*, size_t count, size_t size) {
    // Refuses a count and size whose product plus the prefix would overflow size_t.
    if (size != 0 && count > (SIZE_MAX - kPrefix) / size) return nullptr;
    const size_t length = count * size + kPrefix;
    void* block = nullptr;
    if (length >= kMapped) {
        block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) return nullptr;
    } else {
        block = std::malloc(length);
        if (block == nullptr) return nullptr;
    }
    std::memcpy(block, &length, sizeof length);
    return static_cast<uint8_t*>(block) + kPrefix;
}

void release(void*, void* pointer) {
    if (pointer == nullptr) return;
    void* block = static_cast<uint8_t*>(pointer) - kPrefix;
    size_t length = 0;
    std::memcpy(&length, block, sizeof length);
    // The stored length includes the prefix, so it equals the mmap length and meets the same
    // threshold as at allocation.
    if (length >= kMapped)
        munmap(block, length);
    else
        std::free(block);
}

const lzma_allocator kSystemMemory{allocate, release, nullptr};

}  // namespace

const lzma_allocator* system_memory() {
    return &kSystemMemory;
}

}  // namespace backup::lzma
