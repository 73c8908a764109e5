// Watches the largest single allocation made on this thread while a probe
// is alive (this test binary replaces the global operator new to watch).
#pragma once

#include <cstddef>

namespace backup::net::testing {

class AllocationProbe {
  public:
    AllocationProbe();
    ~AllocationProbe();
    AllocationProbe(const AllocationProbe&) = delete;
    AllocationProbe& operator=(const AllocationProbe&) = delete;

    size_t largest() const;
};

}  // namespace backup::net::testing
