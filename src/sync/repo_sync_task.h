// Keeps two repositories in step: copies this installation's backups that
// the second one lacks (or holds less compressed) from the first, and with
// `both_ways` back again. Run by the compression task and by `sync --to`.
#pragma once

#include <string>

#include "src/task/clean_settings.h"
#include "src/task/task_ex.h"

namespace backup {

class RepoSyncTask : public TaskEx {
  public:
    // Empty `source_url`: the default repository.
    RepoSyncTask(rtl::U8String source_url, rtl::U8String target_url, bool both_ways);

    void open() override;   // the repositories not already held
    void close() override;  // releases both
    void run() override;

    rtl::U8String source_url;
    rtl::U8String target_url;
    uint32_t both_ways = 0;
    // Whose cutoff leaves out backups about to expire (the owner's).
    CleanPolicyPtr clean_policy = own_clean_policy();

    // Backups whose records reached a destination in the last run.
    uint64_t copied_backups = 0;

  private:
    // The last failure of a backup that could not be copied, or ok.
    Status copy(Repository& source, Repository& destination);
    // Progress for one node whose objects are on their way.
    Status count_node(Repository& source, const Node& node);
};

}  // namespace backup
