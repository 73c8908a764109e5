#include "src/platform/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace backup {
namespace {

// From linux/ioprio.h; spelled out because older headers lack the macros.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassBestEffort = 2;
constexpr int kIoprioClassShift = 13;
constexpr int kLowestBestEffortLevel = 7;

}  // namespace

void lower_current_thread_priority() noexcept {
    // On Linux both act on the one thread whose id is given.
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    setpriority(PRIO_PROCESS, tid, 19);
    syscall(SYS_ioprio_set, kIoprioWhoProcess, static_cast<int>(tid),
            (kIoprioClassBestEffort << kIoprioClassShift) | kLowestBestEffortLevel);
}

}  // namespace backup
