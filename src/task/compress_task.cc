#include "src/task/compress_task.h"

#include <chrono>
#include <thread>

#include "src/base/exception.h"
#include "src/content/backup_walk.h"
#include "src/content/tree_walk.h"
#include "src/content/job_queue.h"
#include "src/content/worker_count.h"
#include "src/platform/folder_lock.h"
#include "src/platform/interruption.h"
#include "src/repository/local_repo.h"
#include "src/repository/repository.h"
#include "src/task/scoped_value.h"

namespace backup {
namespace {

constexpr int64_t kFlushEvery = 600'000'000'000;  // ns: at most 10 minutes of rewriting at risk
constexpr std::chrono::milliseconds kPoll{100};

int64_t steady_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CompressTask::CompressTask() : TaskEx("<压缩任务>", Interval{}) {}

void CompressTask::run() {
    if (!repo) STOWBOX_THROW(failed, 0);
    compressed_backups = 0;
    gave_way = 0;
    local_ = repo->upkeep();
    // A waiting process interrupts the work between objects and inside the
    // compressor, as a stop does.
    const InterruptionScope yield_to_waiters([this] { return someone_waits(); });
    JobQueue jobs(worker_count(), JobQueue::Failure::once);  // after the scope: its workers copy it
    const ScopedValue<JobQueue*> in_use(jobs_, &jobs);
    Status full = ok;
    while (true) {
        try {
            full = compress_all();
            break;
        } catch (const Exception& e) {
            if (e.code() != stopped || state.load() != Running) throw;
            give_way();  // interrupted by a waiter, not by a stop
        }
    }
    if (sync_task) sync_task->post_run_now();
    // A full volume is no success with nothing to do: the run says so.
    if (full != ok) throw Exception(full, STOWBOX_MODULE, __LINE__);
}

// A list that does not read fails the run (it would otherwise end as a
// success that compressed nothing); each backup reads its own record.
Status CompressTask::compress_all() {
    Status full = ok;
    BackupWalkPolicy policy;
    policy.fields = 0;
    const BackupWalk walked = for_each_backup(repo->catalogue(), policy, [&](BackupInfo& info) {
        if (compress_backup(*repo, info.id) == disk_full) full = disk_full;
        return true;
    });
    if (walked.status != ok) return walked.status;
    return full;
}

Status CompressTask::compress_backup(Repository& repo, const Id& backup) {
    check_stop();
    BackupInfo info(kFieldCompress | kFieldRoot);
    if (repo.get_backup(backup, info) != ok || info.compress) return ok;
    last_flush = steady_now();
    batch_ = CompressBatch{};  // what a stopped or yielded walk gathered is walked again
    Status status = ok;  // the last failure: the others are tried again at the next run too
    WalkPolicy policy;
    policy.unreadable = OnUnreadable::report;
    policy.report = [&](const Node&, const Status& why) { status = why.code(); };
    walk_tree(repo, info.root, policy, [&](const Node& node) {
        check_stop();
        Node visited = node;
        if (const Status s = compress_node(visited, repo); s != ok) status = s;
        return true;
    });
    try {
        repo.post_compress_batch(batch_, *jobs_);
        jobs_->wait();  // every object of this backup, before it is marked
    } catch (const Exception& e) {
        if (e.code() == stopped) throw;
        status = e.code();
    }
    if (status != ok) return status;  // tried again at the next run
    repo.commit();
    info.compress = 1;
    info.fields = kFieldCompress;
    if (repo.set_compress(backup, info) == ok) ++compressed_backups;
    return ok;
}

Status CompressTask::compress_node(Node& node, Repository& repo) {
    try {
        repo.compress_tree(node.id, jobs_, &batch_);
    } catch (const Exception& e) {
        if (e.code() == stopped) throw;
        return e.code();
    }
    if (steady_now() - last_flush >= kFlushEvery) {
        last_flush = steady_now();
        repo.commit();
    }
    return ok;
}

bool CompressTask::someone_waits() const {
    return local_ != nullptr && local_->others_waiting();
}

// Commits what is done, lets go of the repository so that the waiting
// process gets the folder, and comes back once that process is done.
void CompressTask::give_way() {
    repo->commit();
    ++gave_way;
    notify("让出仓库，等待其他进程", true);
    const std::string locator = repo->locator();
    const std::string folder = local_->folder();
    const std::weak_ptr<Repository> ours = repo;
    local_ = nullptr;
    {
        std::lock_guard<std::mutex> lock(repo_mutex);
        repo.reset();
    }
    wait_for_other_process(folder, ours);
    take_repository_back(locator, ours);
}

// Waits, without saying that it waits, until nobody waits for the folder
// and nobody holds it; while other work of this process still holds the
// repository, the waiter cannot have it anyway and work resumes as soon as
// nobody waits.
void CompressTask::wait_for_other_process(const std::string& folder,
                                          const std::weak_ptr<Repository>& ours) {
    while (FolderLock::has_waiters(folder) || (ours.expired() && !FolderLock::is_free(folder))) {
        check_stop();
        std::this_thread::sleep_for(kPoll);
    }
}

void CompressTask::take_repository_back(const std::string& locator,
                                        const std::weak_ptr<Repository>& ours) {
    std::shared_ptr<Repository> back = ours.lock();
    if (!back) back = std::dynamic_pointer_cast<Repository>(open_repository(locator, false));
    if (!back) STOWBOX_THROW(failed, 0);
    {
        std::lock_guard<std::mutex> lock(repo_mutex);
        repo = back;
    }
    local_ = repo->upkeep();
}

}  // namespace backup
