// Watches the mount table and reports each removable file system as it is
// newly mounted (one call per mount, on the monitor's own thread). Shared by
// the agent and the desktop program.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "src/platform/mount_table.h"

namespace backup {

class MountMonitor {
  public:
    using Arrival = std::function<void(const MountEntry&)>;
    using Filter = std::function<bool(const MountEntry&)>;

    // What is mounted already is not reported. `filter` decides what counts
    // (by default: a removable block device). `on_arrival` may take long; the
    // table is looked at again when it returns.
    explicit MountMonitor(Arrival on_arrival, Filter filter = nullptr);
    // Waits for a running `on_arrival` to return.
    ~MountMonitor();
    MountMonitor(const MountMonitor&) = delete;
    MountMonitor& operator=(const MountMonitor&) = delete;

    static bool removable(const MountEntry& entry);

  private:
    void watch();
    void report_new(const std::vector<MountEntry>& table);

    Arrival on_arrival_;
    Filter filter_;
    std::set<int> known_;  // mount ids seen so far
    std::atomic<bool> stopping_{false};
    int wake_fd_ = -1;  // eventfd that ends the wait
    std::thread thread_;
};

}  // namespace backup
