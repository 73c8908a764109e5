// Keeps the repository from growing without bound: deletes backups older
// than the configured months that no keep rule holds (never a source's
// newest), then removes every object no remaining backup
// reaches (mark and sweep). The sweep gives way at the first sign of other
// repository activity and is repeated at the next run.
#pragma once

#include <string>
#include <vector>

#include "src/store/id_set.h"
#include "src/task/clean_settings.h"
#include "src/task/task_ex.h"

namespace backup {

struct CleanOutcome {
    std::vector<BackupInfo> expired;  // device, path and time of each deleted backup
    uint64_t reachable = 0;
    uint64_t removed = 0;
    bool swept_all = false;        // false: cut short by other activity, or skipped
    bool sweep_skipped = false;    // a backup list or record could not be read
    bool sweep_refused = false;    // no backup listed beside packs with objects, or foreign
    bool catalogue_foreign = false;  // refused: the catalogue names another repository folder
    uint64_t kept_backups = 0;     // backups left after the expiry
    uint64_t freed_bytes = 0;      // stored bytes the sweep gave back
    uint64_t removable_bytes = 0;  // dry run: stored bytes of the objects it would remove
    uint64_t reachable_bytes = 0;  // memory the reachable set took
    double expire_seconds = 0, mark_seconds = 0, sweep_seconds = 0;
};

class RepoCleanTask : public TaskEx {
  public:
    // Under `policy` (the default one unless given), read at each run.
    explicit RepoCleanTask(CleanPolicyPtr policy = own_clean_policy());
    // The base load on the repository settings' "clean" element, then the
    // period of its clean policy.
    void load(const XmlNode& node) override;
    void run() override;

    // "%F %T" local time of `now_seconds` minus (months x 744 - 8) hours.
    static std::string cutoff_text(int64_t now_seconds, uint32_t months);

    // What the last run did (read after it ended).
    CleanOutcome outcome;
    // Lists what would expire and be removed (sizes as stored) and changes
    // nothing: `expired` and `removed` then count what a real run would.
    bool dry_run = false;
    // Shared with its owner, who may replace the policy between runs.
    const CleanPolicyPtr policy;

  private:
    void run_once(Repository& repo);
    std::vector<Node> expire(Repository& repo);
    void expire_task(Repository& repo, TaskId task, const std::string& cutoff,
                     std::vector<Node>& roots);
    void mark(Repository& repo, std::vector<Node> roots);
    static bool holds_objects(Repository& repo);
    void sweep(Repository& repo);

    IdSet reachable;
    bool protect_all = false;  // some backups' objects are unknown: no sweep this run
};

}  // namespace backup
