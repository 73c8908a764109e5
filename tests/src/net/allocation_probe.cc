/*
 * Replaces the global operator new and delete so that an AllocationProbe can record the largest
 * single request made on its own thread while it is alive; the probe's constructor turns recording
 * on and resets the maximum, and its destructor turns recording off.
 */
#include "tests/src/net/allocation_probe.h"

#include <cstdlib>
#include <new>

namespace {
// thread_local, so allocations on other threads never reach a probe.
thread_local bool tracking = false;
thread_local size_t largest_seen = 0;
}  // namespace

void* operator new(size_t size) {
    if (tracking && size > largest_seen) largest_seen = size;
    // A zero-byte request asks malloc for 1 byte, so new returns a usable non-null pointer.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace backup::net::testing {

AllocationProbe::AllocationProbe() {
    tracking = true;
    // Each new probe starts from 0, forgetting any earlier probe's maximum.
    largest_seen = 0;
}

AllocationProbe::~AllocationProbe() {
    tracking = false;
}

size_t AllocationProbe::largest() const {
    return largest_seen;
}

}  // namespace backup::net::testing
