/*
 * Sets and reads the CPU nice value and the I/O priority of the calling thread, which is found by
 * its kernel thread id.
 */
#include "src/platform/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace backup {
namespace {

// From linux/ioprio.h; spelled out because older headers lack the macros.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassBestEffort = 2;
// The I/O class sits above bit 13, so best-effort level 7 is (2 << 13) | 7 = 16391.
constexpr int kIoprioClassShift = 13;
constexpr int kLowestBestEffortLevel = 7;

}  // namespace

void lower_current_thread_priority() noexcept {
    // On Linux both act on the one thread whose id is given.
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    // 19 is the highest nice value, the lowest CPU priority. The results of both calls are
    // discarded.
    setpriority(PRIO_PROCESS, tid, 19);
    syscall(SYS_ioprio_set, kIoprioWhoProcess, static_cast<int>(tid),
            (kIoprioClassBestEffort << kIoprioClassShift) | kLowestBestEffortLevel);
}

ThreadPriority current_thread_priority() noexcept {
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    ThreadPriority p;
    // getpriority can rightly return -1, so only errno shows a failure. On failure, nice keeps its
    // default 0.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, tid);
    if (errno == 0) p.nice = nice;
    // ioprio_get returns -1 on failure, and apply_thread_priority skips a negative io.
    p.io = static_cast<int>(syscall(SYS_ioprio_get, kIoprioWhoProcess, static_cast<int>(tid)));
    return p;
}

void apply_thread_priority(const ThreadPriority& priority) noexcept {
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    setpriority(PRIO_PROCESS, tid, priority.nice);
    if (priority.io >= 0)
        syscall(SYS_ioprio_set, kIoprioWhoProcess, static_cast<int>(tid), priority.io);
}

}  // namespace backup
