#include "src/content/worker_count.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>

namespace backup {
namespace {

std::atomic<unsigned> configured{0};

}  // namespace

// The cores this process may run on: a CPU set (taskset, a container's
// cpuset) leaves fewer than the machine has, and more workers than cores
// only take turns.
unsigned online_cores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

void set_worker_count(unsigned workers) {
    configured.store(workers);
}

unsigned worker_count() {
    const unsigned n = configured.load();
    return n == 0 ? online_cores() : n;
}

}  // namespace backup
