/*
 * Synchronises two repositories as one task. open obtains both from their URLs under repo_mutex,
 * and run holds a shared lock on each while copying backups from the first to the second, then
 * back when both_ways is set. Each direction selects the backups the destination needs and walks
 * their trees once to add totals. It then copies each tree, writes its record and counts it,
 * keeping the last failure so that the run throws only after trying every backup.
 */
#include "src/sync/repo_sync_task.h"

#include "src/base/exception.h"
#include "src/platform/report.h"
#include "src/repository/repository.h"
#include "src/sync/backup_selection.h"
#include "src/sync/envelope_copy.h"
#include "src/sync/tree_copy.h"

namespace backup {
namespace {

// open_repository's result is accepted only as a Repository; anything else, or nothing, fails with
// the URL in the message.
std::shared_ptr<Repository> open_ex(const rtl::U8String& url) {
    auto repo = std::dynamic_pointer_cast<Repository>(open_repository(url.str(), false));
    if (!repo) STOWBOX_THROW_MSG(failed, 0, "cannot open the repository " + url.str());
    return repo;
}

}  // namespace

RepoSyncTask::RepoSyncTask(rtl::U8String source, rtl::U8String target, bool both)
    : TaskEx("<同步仓库>", Interval{}),
      source_url(std::move(source)),
      target_url(std::move(target)),
      both_ways(both ? 1 : 0) {}

void RepoSyncTask::open() {
    std::lock_guard<std::mutex> lock(repo_mutex);
    if (!repo) {
        // An empty source URL stands for the default repository, so with no default set there is
        // nothing to open.
        if (source_url.empty() && default_locator().empty()) {
            report_bug(__FILE__, __LINE__, "no default repository to synchronise");
            STOWBOX_THROW(bad_locator, 0);
        }
        repo = open_ex(source_url);
    }
    if (!peer_repo) peer_repo = open_ex(target_url);
}

void RepoSyncTask::close() {
    std::lock_guard<std::mutex> lock(repo_mutex);
    repo.reset();
    peer_repo.reset();
}

void RepoSyncTask::run() {
    copied_backups = 0;
    if (!repo || !peer_repo) STOWBOX_THROW_MSG(failed, 0, "a sync needs both repositories");
    // Both held for the whole run: the clean task's exclusive phases wait.
    const Repository::SharedGuard first = repo->lock_shared();
    // When source and target are the same repository, its shared lock is taken once and the second
    // guard stays empty.
    const Repository::SharedGuard second =
        peer_repo.get() == repo.get() ? Repository::SharedGuard() : peer_repo->lock_shared();
    Status incomplete = copy(*repo, *peer_repo);
    // When both directions fail, the return leg's failure is the one thrown.
    if (both_ways)
        if (const Status back = copy(*peer_repo, *repo); back != ok) incomplete = back;
    // Whatever could not be copied is tried again next time; the run says so.
    if (incomplete != ok) STOWBOX_THROW(incomplete, 0);
}

Status RepoSyncTask::copy(Repository& source, Repository& destination) {
    const std::vector<BackupInfo> selected =
        select_backups(source, destination, source.machine(), copy_cutoff(*clean_policy));
    check_stop();
    for (const BackupInfo& info : selected) {
        // Counting reads object headers only.
        // Counting only: the copy's own walk meets and reports the same failures.
        static_cast<void>(walk_children_first(*this, info.root, source, [&](const Node& node) {
            // Totals use one per node and its stored length, the same amounts count_node later
            // adds as done.
            add_total(1, stored_length(source, node.id));
            return ok;
        }));
        check_stop();
    }
    set_phase(processing);
    Status incomplete = ok;
    for (const BackupInfo& info : selected) {
        Status s = copy_tree(
            *this, info.root, source, destination,
            [&](const Node& node) { return count_node(source, node); }, nullptr);
        if (s == ok) s = record_copied_backup(destination, info);
        if (s == ok)
            ++copied_backups;
        else
            incomplete = s;  // selected again next time
    }
    return incomplete;
}

Status RepoSyncTask::count_node(Repository& source, const Node& node) {
    notify(node.name.str(), false);
    add_done(1, stored_length(source, node.id));
    return ok;
}

}  // namespace backup
