// Copies this installation's backups from the default repository into a
// prepared repository folder on a removable volume: what the volume lacks,
// or holds less compressed. Created for one plugged-in volume, run once.
#pragma once

#include <memory>

#include "src/task/task_ex.h"

namespace backup {

class RepoToUsbTask : public TaskEx {
  public:
    explicit RepoToUsbTask(std::shared_ptr<RepoEx> destination);

    void run() override;
    void close() override;  // releases the source; the destination stays held

    // Backups whose records reached the volume in the last run.
    uint64_t copied_backups = 0;
};

}  // namespace backup
