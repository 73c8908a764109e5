/*
 * Multiplies sysconf's page count by its page size in 64 bits. A -1 or 0 from either call gives 0.
 */
#include "src/platform/physical_memory.h"

#include <unistd.h>

namespace backup {

uint64_t physical_memory() noexcept {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

}  // namespace backup
