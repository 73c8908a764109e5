#include "src/content/worker_count.h"

#include <unistd.h>

#include <atomic>

namespace backup {
namespace {

std::atomic<unsigned> configured{0};

}  // namespace

unsigned online_cores() {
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
