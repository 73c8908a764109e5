// The machine's memory, for limits that should grow with it.
#pragma once

#include <cstdint>

namespace backup {

// Bytes of physical memory; 0 when the system does not say.
uint64_t physical_memory() noexcept;

}  // namespace backup
