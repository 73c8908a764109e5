// Rewrites the objects of every backup not yet marked compressed into their
// compressed form, then marks the backup. Runs after backups; hands over to
// the repository synchronisation task when one exists. When another process
// waits for the repository folder, it commits what it has, gives the folder
// up until that process is done with it, and then carries on.
#pragma once

#include <cstdint>
#include <string>

#include "src/content/repo.h"
#include "src/task/task_ex.h"

namespace backup {

class RepoUpkeep;

class CompressTask : public TaskEx {
  public:
    CompressTask();
    void run() override;
    Status compress_node(Node& node, Repository& repo);

    // Run after every pass when set (the repository synchronisation task).
    Task* sync_task = nullptr;
    // Backups marked compressed by the last run.
    uint64_t compressed_backups = 0;
    // Times the last run gave the repository folder to a waiting process.
    uint64_t gave_way = 0;

  private:
    Status compress_all();
    Status compress_backup(Repository& repo, const Id& backup);
    bool someone_waits() const;
    void give_way();
    void wait_for_other_process(const std::string& folder, const std::weak_ptr<Repository>& ours);
    void take_repository_back(const std::string& locator, const std::weak_ptr<Repository>& ours);

    int64_t last_flush = 0;           // steady-clock nanoseconds of the last commit
    RepoUpkeep* local_ = nullptr;     // `repo` when it is a folder: the one others can wait for
    class JobQueue* jobs_ = nullptr;  // the run's workers
    CompressBatch batch_;             // small contents not yet handed to them
};

}  // namespace backup
