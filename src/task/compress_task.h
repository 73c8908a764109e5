// Rewrites the objects of every backup not yet marked compressed into their
// compressed form, then marks the backup. Runs after backups; hands over to
// the repository synchronisation task when one exists.
#pragma once

#include <cstdint>

#include "src/task/task_ex.h"

namespace backup {

class CompressTask : public TaskEx {
  public:
    CompressTask();
    void run() override;
    Status compress_node(Node& node, RepoEx& repo);

    // Run after every pass when set (the repository synchronisation task).
    Task* sync_task = nullptr;
    // Backups marked compressed by the last run.
    uint64_t compressed_backups = 0;

  private:
    Status compress_backup(RepoEx& repo, const Id& backup);

    int64_t last_flush = 0;  // steady-clock nanoseconds of the last commit
};

}  // namespace backup
