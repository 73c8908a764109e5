/*
 * Runs LAN replication in three passes: queued backups, own backups found only on peers, and,
 * within the time window, every own backup. ensure_copies looks up holders across a pool in
 * preference order. It copies to candidates until there are kMinCopies, or deletes from the least
 * preferred holders above kMaxCopies. The queue and its flag share pending_mutex_ with queue() on
 * other threads, and peer_repo is published under repo_mutex for the duration of each copy. open
 * must set repo and pool_ before run, and close sets the next interval.
 */
#include "src/replication/net_sync_task.h"

#include <iterator>
#include <utility>

#include "src/base/exception.h"
#include "src/config/installation_identity.h"
#include "src/replication/checked_source.h"
#include "src/replication/holders.h"
#include "src/replication/next_run_time.h"
#include "src/repository/repository.h"
#include "src/sync/copy_backup.h"

namespace backup {
namespace {

NetSyncTask::Options default_options() {
    NetSyncTask::Options options;
    options.key = installation_identity().key;
    return options;
}

// The copy loops rethrow only this code, so a stop ends the run while any other peer failure moves
// on to the next peer.
bool is_stop(const Exception& e) {
    return e.code() == stopped;
}

}  // namespace

// A run that ends with backups queued while it ran (their "run now" was
// ignored, the task being busy) asks for the next run at once.
class NetSyncTask::RerunWhenQueued : public TaskListener {
  public:
    explicit RerunWhenQueued(NetSyncTask& task) : task_(task) {}
    void on_state(Task&, const TaskSnapshot& snapshot) override {
        // take_queued_since_taken clears the flag, so one batch of queued backups gets exactly one
        // extra run.
        if (snapshot.state == Task::Scheduled && task_.take_queued_since_taken())
            task_.post_run_now();
    }

  private:
    NetSyncTask& task_;
};

NetSyncTask::NetSyncTask() : NetSyncTask(default_options()) {}

NetSyncTask::NetSyncTask(Options options)
    : TaskEx("<局域网同步任务>", Interval::every(kFirstInterval)),
      options_(std::move(options)),
      rerun_(std::make_unique<RerunWhenQueued>(*this)),
      rerun_subscription_(subscribe(*rerun_)) {}

NetSyncTask::~NetSyncTask() {
    // Unsubscribes before any member is destroyed, so the listener never reaches a half-destroyed
    // task.
    rerun_subscription_.reset();
}

void NetSyncTask::queue(const Id& backup) {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    pending_.insert(backup);
    // This flag survives the pending pass only for ids queued after the pass took the set.
    queued_since_taken_ = true;
}

bool NetSyncTask::take_queued_since_taken() {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    return std::exchange(queued_since_taken_, false);
}

std::set<Id> NetSyncTask::pending() const {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    // Returns a copy, taken under the lock.
    return pending_;
}

void NetSyncTask::open() {
    if (options_.own_repository) {
        std::lock_guard<std::mutex> lock(repo_mutex);
        // The repository is opened only while repo is empty; the result is then checked, because
        // the supplied function may return null.
        if (!repo) repo = options_.own_repository();
        if (!repo) STOWBOX_THROW_MSG(failed, 0, "cannot open the own repository to synchronise");
    } else {
        TaskEx::open();
    }
    // The pool is rebuilt at every open, in the order this machine prefers its peers.
    pool_ = in_preference_order(options_.peers(), repo->machine());
}

void NetSyncTask::close() {
    TaskEx::close();
    {
        std::lock_guard<std::mutex> lock(repo_mutex);
        peer_repo.reset();
    }
    pool_.clear();
    // The interval is measured from the injected clock, so tests control when the next run falls.
    interval.seconds = seconds_to_next_replication(options_.now());
}

void NetSyncTask::run() {
    copies_made = 0;
    fetched_back = 0;
    set_phase(processing);
    // The shared lock on the own repository is held for all three passes.
    const Repository::SharedGuard hold = repo->lock_shared();
    pending_pass();
    fetch_back_pass();
    full_pass();
}

// ---- the copy rule ---------------------------------------------------------------------------

Status NetSyncTask::copy_with(const RepoPtr& peer, const Id& backup, Repository& from,
                              Repository& to) {
    {
        std::lock_guard<std::mutex> lock(repo_mutex);
        // Published so that stop() can abort a transfer that is blocked on this peer.
        peer_repo = peer;
    }
    // The destructor clears peer_repo on every exit, including a thrown copy failure.
    struct Release {
        NetSyncTask& task;
        ~Release() {
            std::lock_guard<std::mutex> lock(task.repo_mutex);
            task.peer_repo.reset();
        }
    } release{*this};
    return copy_backup(*this, backup, from, to);
}

size_t NetSyncTask::copy_to_candidates(const Id& backup,
                                       const std::vector<const PeerRepo*>& candidates,
                                       size_t wanted) {
    size_t made = 0;
    for (const PeerRepo* candidate : candidates) {
        if (made == wanted) break;
        try {
            // A copy from our repository to the candidate counts only when it returns ok; any
            // other status moves on to the next candidate.
            if (copy_with(candidate->repo, backup, *repo, *candidate->repo) == ok) ++made;
        } catch (const Exception& e) {
            if (is_stop(e)) throw;
        } catch (...) {
            // a peer that failed mid-copy is skipped; what it got stays unrecorded
        }
    }
    // Adds to the run's total, which run() reset to zero.
    copies_made += made;
    return made;
}

size_t NetSyncTask::delete_surplus(const Id& backup, const std::vector<const PeerRepo*>& holders,
                                   size_t surplus) {
    size_t deleted = 0;
    // Walks from the back, so the least preferred holders go first. For example, with 7 holders
    // and a surplus of 2, it tries the 7th and 6th; if the 7th refuses, it tries the 5th.
    for (auto it = holders.rbegin(); it != holders.rend() && deleted < surplus; ++it) {
        try {
            if ((*it)->repo->delete_backup(backup) == ok) ++deleted;
        } catch (...) {
            // network peers refuse deletions (unsupported)
        }
    }
    return deleted;
}

bool NetSyncTask::ensure_copies(const Id& backup) {
    const Holders found = find_holders(pool_, backup);
    size_t held = found.holders.size();
    // For example, with 1 holder it asks for 2 copies; if only one succeeds, held is 2, the result
    // is false, and the id stays queued. With 6 holders, the result is true even when no deletion
    // succeeds.
    if (held < kMinCopies)
        held += copy_to_candidates(backup, found.candidates, kMinCopies - held);
    else if (held > kMaxCopies)
        held -= delete_surplus(backup, found.holders, held - kMaxCopies);
    return held >= kDoneThreshold;
}

void NetSyncTask::process(std::set<Id>& ids) {
    for (auto it = ids.begin(); it != ids.end();) {
        bool done = false;
        try {
            check_stop();
            done = ensure_copies(*it);
        } catch (const Exception&) {
            // stays in the set: a stop, or a failure of our own repository
        }
        // erase returns the following element, so a finished id is removed without invalidating
        // the walk.
        it = done ? ids.erase(it) : std::next(it);
    }
}

// ---- the passes ------------------------------------------------------------------------------

void NetSyncTask::pending_pass() {
    std::set<Id> taken;
    {
        std::lock_guard<std::mutex> lock(pending_mutex_);
        // Swapping takes the whole set at once; clearing the flag means only backups queued after
        // this point ask for another run.
        taken.swap(pending_);
        queued_since_taken_ = false;
    }
    // What is not done goes back whatever ends the pass; ids queued meanwhile stay.
    struct MergeBack {
        NetSyncTask& task;
        std::set<Id>& left;
        ~MergeBack() {
            std::lock_guard<std::mutex> lock(task.pending_mutex_);
            // merge moves over the ids not already in pending_; an id queued again meanwhile is
            // already there.
            task.pending_.merge(left);
        }
    } merge_back{*this, taken};
    process(taken);
}

void NetSyncTask::fetch_back_pass() {
    // The own machine name serves as the device name under which peers list our backups.
    const rtl::U8String& me = repo->machine();
    std::set<Id> missing;
    for (const PeerRepo& peer : pool_) {
        IdList held;
        try {
            if (backups_of_device(*peer.repo, me, held) != ok) continue;
        } catch (...) {
            continue;  // as the pool does: a failing peer is skipped
        }
        // Builds the union of every reachable peer's backups for this device.
        missing.insert(held.begin(), held.end());
    }
    IdList own;
    // A failure to list our own backups ends the run with its status.
    if (const Status s = repo->list_own_backups(own); s != ok) STOWBOX_THROW(s, 0);
    // Whatever remains is held only by peers.
    for (const Id& id : own) missing.erase(id);
    for (const Id& id : missing) {
        check_stop();
        if (fetch_back(id)) ++fetched_back;
    }
}

// Each holder in turn, through the content check, until one copy completes:
// a holder with a damaged copy fails the check and the next one serves.
bool NetSyncTask::fetch_back(const Id& backup) {
    // Holders are tried in pool order, so the most preferred holder serves first.
    for (const PeerRepo* holder : find_holders(pool_, backup).holders) {
        try {
            // A fresh checked source is built per holder. peer_repo is set to the raw holder, so
            // that an abort reaches the real connection.
            const RepoPtr source = checked_source(holder->repo, options_.key);
            if (copy_with(holder->repo, backup, *source, *repo) == ok) return true;
        } catch (const Exception& e) {
            if (is_stop(e)) throw;
        } catch (...) {
        }
    }
    return false;
}

void NetSyncTask::full_pass() {
    // Outside the window the full pass does nothing.
    if (!in_full_pass_window(options_.now())) return;
    IdList own;
    if (const Status s = repo->list_own_backups(own); s != ok) STOWBOX_THROW(s, 0);
    std::set<Id> all(own.begin(), own.end());
    process(all);  // what is left is not queued: the next full pass sees it again
}

}  // namespace backup
