// Copies this installation's backups from the default repository into a
// prepared repository folder on a removable volume: what the volume lacks,
// or holds less compressed. Created for one plugged-in volume, run once.
#pragma once

#include <memory>

#include "src/task/clean_settings.h"
#include "src/task/task_ex.h"

namespace backup {

class RepoToUsbTask : public TaskEx {
  public:
    explicit RepoToUsbTask(std::shared_ptr<Repository> destination);

    void run() override;
    void close() override;  // releases the source; the destination stays held

    // Whose cutoff leaves out backups about to expire (the owner's).
    CleanPolicyPtr clean_policy = own_clean_policy();

    // Backups whose records reached the volume in the last run.
    uint64_t copied_backups = 0;
};

}  // namespace backup
