/*
 * Copies the backups that select_backups picks from the task's own repository into peer_repo, one
 * backup at a time. Each backup's tree is walked children first, and each node's content is copied
 * object by object. A backup counts as copied only when its whole tree went without failure and
 * its record was then written. Every selected backup is tried, and the last failure is thrown at
 * the end.
 */
#include "src/sync/repo_to_usb_task.h"

#include "src/base/exception.h"
#include "src/sync/backup_selection.h"
#include "src/sync/tree_copy.h"

namespace backup {

RepoToUsbTask::RepoToUsbTask(std::shared_ptr<Repository> destination)
    : TaskEx("<TO USB>", Interval{}) {
    peer_repo = std::move(destination);
}

void RepoToUsbTask::close() {
    std::lock_guard<std::mutex> lock(repo_mutex);
    repo.reset();
}

void RepoToUsbTask::run() {
    copied_backups = 0;
    if (!repo || !peer_repo) STOWBOX_THROW_MSG(failed, 0, "a copy needs both repositories");
    Repository& source = *repo;
    Repository& destination = *peer_repo;
    const std::vector<BackupInfo> selected =
        select_backups(source, destination, source.machine(), copy_cutoff(*clean_policy));
    set_phase(processing);  // no counting phase
    Status incomplete = ok;
    for (const BackupInfo& info : selected) {
        Status s = walk_children_first(*this, info.root, source, [&](const Node& node) {
            notify(node.name.str(), false);
            copy_content(source, destination, node.id, [&](uint64_t size) { add_done(0, size); });
            add_done(1, 0);
            return ok;
        });
        // The record goes in only after the whole tree copied, so the volume never lists a backup
        // whose objects it lacks.
        if (s == ok) s = record_copied_backup(destination, info);
        if (s == ok)
            ++copied_backups;
        else
            incomplete = s;  // selected again at the next mount
    }
    // A volume pulled out is no success: the run says what went wrong.
    if (incomplete != ok) STOWBOX_THROW(incomplete, 0);
}

}  // namespace backup
