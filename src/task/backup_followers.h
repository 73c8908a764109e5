// What a finished backup sets going: the compression task (started) and the
// LAN synchronisation (handed the new backup's id and run). The agent owns
// one and hands it to the backup tasks it runs and to a front's one-off
// backups; a backup task without one (the command line's) sets nothing going.
#pragma once

#include <functional>
#include <mutex>

#include "src/base/block.h"

namespace backup {

class Task;

class BackupFollowers {
  public:
    using HandOn = std::function<void(const Id& backup)>;

    // From any thread; `compress` (may be null) must outlive this object or
    // the next set().
    void set(Task* compress, HandOn hand_to_net_sync);
    // A backup ending from now on starts nothing more.
    void clear() { set(nullptr, nullptr); }
    // Starts the compression task and hands the backup on, when set.
    void notify(const Id& backup);

  private:
    std::mutex mutex_;
    Task* compress_ = nullptr;
    HandOn hand_to_net_sync_;
};

}  // namespace backup
