// An allocator for the large id tables: allocations of 2 MiB and more are
// mapped with transparent huge pages asked for, so that random probes into
// tens of megabytes miss the TLB far less and a fresh table takes a few
// hundred page faults instead of tens of thousands.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <memory>
#include <new>

namespace backup {

template <class T>
class HugePageAllocator {
  public:
    using value_type = T;
    static constexpr size_t kLarge = size_t{2} << 20;

    HugePageAllocator() = default;
    template <class U>
    HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        const size_t bytes = n * sizeof(T);
        if (bytes < kLarge) return std::allocator<T>().allocate(n);
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        madvise(p, bytes, MADV_HUGEPAGE);  // a hint: without huge pages it still works
        return static_cast<T*>(p);
    }

    void deallocate(T* p, size_t n) noexcept {
        const size_t bytes = n * sizeof(T);
        if (bytes < kLarge) {
            std::allocator<T>().deallocate(p, n);
        } else {
            munmap(p, bytes);
        }
    }

    template <class U>
    bool operator==(const HugePageAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace backup
