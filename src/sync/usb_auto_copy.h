// The copy that starts when the prepared removable volume is mounted: a
// mount monitor, the check that the volume and its repository folder are the
// prepared ones, and one copy-to-volume run per arrival, logged line by line.
// A volume pulled out during the copy leaves the source untouched and the
// volume's repository without the record of the unfinished backup; the next
// arrival completes it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "src/platform/mount_monitor.h"
#include "src/task/clean_settings.h"
#include "src/task/scheduler.h"

namespace backup {

class Task;

class UsbAutoCopy {
  public:
    using LineSink = std::function<void(const std::string&)>;

    // Starts watching at once. `filter` picks the mounts to look at (by
    // default the removable ones).
    // Copies leave out backups about to expire under `clean_policy`.
    // The copies run on `scheduler` (null: the shared one).
    explicit UsbAutoCopy(LineSink log, MountMonitor::Filter filter = nullptr,
                         CleanPolicyPtr clean_policy = own_clean_policy(),
                         Scheduler* scheduler = nullptr);
    // Stops a copy in progress and waits for it.
    ~UsbAutoCopy();
    UsbAutoCopy(const UsbAutoCopy&) = delete;
    UsbAutoCopy& operator=(const UsbAutoCopy&) = delete;

    // Copies into the prepared folder of `mounted` when it is the prepared
    // volume (the monitor calls this; also usable by hand).
    void on_arrival(const MountEntry& mounted);

  private:
    void copy_to(const std::string& folder);

    LineSink log_;
    CleanPolicyPtr clean_policy_;
    Scheduler* scheduler_;
    std::mutex mutex_;
    Task* running_ = nullptr;  // the copy in progress, for the destructor
    bool closing_ = false;
    std::unique_ptr<MountMonitor> monitor_;  // last: its thread uses the rest
};

}  // namespace backup
