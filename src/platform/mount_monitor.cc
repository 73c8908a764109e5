#include "src/platform/mount_monitor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "src/platform/unique_fd.h"

namespace backup {
namespace {

// The kernel flags the table with POLLPRI on every change; the timeout only
// covers kernels or sandboxes that do not.
constexpr int kRecheckMs = 2000;

}  // namespace

MountMonitor::MountMonitor(Arrival on_arrival, Filter filter)
    : on_arrival_(std::move(on_arrival)),
      filter_(filter ? std::move(filter) : Filter(&MountMonitor::removable)) {
    for (const MountEntry& entry : read_mount_table()) known_.insert(entry.mount_id);
    wake_fd_ = eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { watch(); });
}

MountMonitor::~MountMonitor() {
    stopping_ = true;
    const uint64_t one = 1;
    if (wake_fd_ >= 0 && write(wake_fd_, &one, sizeof one) < 0) {
        // the timeout ends the wait instead
    }
    thread_.join();
    if (wake_fd_ >= 0) close(wake_fd_);
}

bool MountMonitor::removable(const MountEntry& entry) {
    return entry.major != 0 && is_removable_block_device(entry.major, entry.minor);
}

void MountMonitor::watch() {
    UniqueFd table(open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    while (!stopping_) {
        pollfd fds[2] = {{table.get(), POLLPRI, 0}, {wake_fd_, POLLIN, 0}};
        const int ready = poll(fds, 2, kRecheckMs);
        if (stopping_) break;
        if (ready < 0) continue;
        report_new(read_mount_table());
    }
}

void MountMonitor::report_new(const std::vector<MountEntry>& table) {
    std::set<int> now;
    for (const MountEntry& entry : table) {
        now.insert(entry.mount_id);
        if (known_.count(entry.mount_id) || stopping_) continue;
        if (filter_(entry)) on_arrival_(entry);
    }
    known_ = std::move(now);  // a mount that went away may come back under a new id
}

}  // namespace backup
