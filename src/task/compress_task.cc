#include "src/task/compress_task.h"

#include <chrono>

#include "src/base/exception.h"

#define STOWBOX_MODULE "src\\compress_task"

namespace backup {
namespace {

constexpr int64_t kFlushEvery = 600'000'000'000;  // ns: at most 10 minutes of rewriting at risk

int64_t steady_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CompressTask::CompressTask() : TaskEx(L"<压缩任务>", Interval{}) {}

void CompressTask::run() {
    if (!repo) STOWBOX_THROW(failed, 0);
    compressed_backups = 0;
    Status full = ok;
    DeviceList devices;
    repo->list_devices(devices);
    for (const rtl::U8String& device : devices) {
        TaskIdList tasks;
        repo->list_tasks(device, tasks);
        for (const TaskId task : tasks) {
            IdList backups;
            repo->list_backups(task, backups);
            for (const Id& backup : backups)
                if (compress_backup(*repo, backup) == disk_full) full = disk_full;
        }
    }
    if (sync_task) sync_task->post_run_now();
    // A full volume is no success with nothing to do: the run says so.
    if (full != ok) STOWBOX_THROW(full, 0);
}

Status CompressTask::compress_backup(RepoEx& repo, const Id& backup) {
    check_stop();
    BackupInfo info(kFieldCompress | kFieldRoot);
    if (repo.get_backup(backup, info) != ok || info.compress) return ok;
    last_flush = steady_now();
    const Status status =
        walk(info.root, repo, TreeVisitor(this, &CompressTask::compress_node), false);
    if (status != ok) return status;  // tried again at the next run
    repo.commit();
    info.compress = 1;
    info.fields = kFieldCompress;
    if (repo.set_compress(backup, info) == ok) ++compressed_backups;
    return ok;
}

Status CompressTask::compress_node(Node& node, RepoEx& repo) {
    try {
        repo.compress_tree(node.id);
    } catch (const Exception& e) {
        if (e.code == stopped) throw;
        return e.code;
    }
    if (steady_now() - last_flush >= kFlushEvery) {
        last_flush = steady_now();
        repo.commit();
    }
    return ok;
}

}  // namespace backup
