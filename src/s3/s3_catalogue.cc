/*
 * Serves the backup catalogue interface from the catalogue copy that the S3 session keeps in its
 * cache folder. Every call except verify goes through run, which holds the session's catalogue
 * mutex for the whole call. A write on a read-only session is refused with failed, and a
 * successful write marks the session changed so the next publish stores it. add_backup also
 * publishes at once, after run has released the mutex.
 */
#include "src/s3/s3_catalogue.h"

namespace backup {

template <class Work>
Status S3Catalogue::run(bool writes, Work&& work) {
    std::lock_guard<std::mutex> lock(session_->catalogue_mutex());
    if (writes && session_->read_only()) return failed;
    const Status s = work(session_->catalogue());
    // A failed write leaves the changed flag as it was.
    if (writes && s == ok) session_->mark_changed();
    return s;
}

Status S3Catalogue::list_devices(DeviceList& devices) {
    return run(false, [&](Catalogue& c) { return c.list_devices(devices); });
}

Status S3Catalogue::list_tasks(const rtl::U8String& device, TaskIdList& tasks) {
    return run(false, [&](Catalogue& c) { return c.list_tasks(device.str(), tasks); });
}

Status S3Catalogue::get_task_path(TaskId task, rtl::U8String& path) {
    return run(false, [&](Catalogue& c) { return c.get_task_path(task, path); });
}

Status S3Catalogue::delete_task(TaskId task) {
    return run(true, [&](Catalogue& c) { return c.delete_task(task); });
}

Status S3Catalogue::list_backups(TaskId task, std::vector<Id>& backups) {
    return run(false, [&](Catalogue& c) { return c.list_backups(task, backups); });
}

Status S3Catalogue::get_backup(const Id& backup, BackupInfo& info) {
    return run(false, [&](Catalogue& c) { return c.get_backup(backup, info); });
}

Status S3Catalogue::add_backup(BackupInfo& info) {
    const Status s = run(true, [&](Catalogue& c) { return c.add_backup(info); });
    if (s != ok) return s;
    // Reported only once stored, with the objects it names before it.
    try {
        // Called only after run returns, since publishing takes the same mutex; if it throws, the
        // session stays changed, so closing tries again.
        session_->publish_catalogue();
    } catch (const Exception& e) {
        return e.status();
    } catch (const std::exception& e) {
        return Status(failed, 0, e.what());
    }
    return ok;
}

Status S3Catalogue::set_compress(const Id& backup, BackupInfo& info) {
    return run(true, [&](Catalogue& c) { return c.set_compress(backup, info); });
}

Status S3Catalogue::delete_backup(const Id& backup) {
    return run(true, [&](Catalogue& c) { return c.delete_backup(backup); });
}

std::vector<std::string> S3Catalogue::verify() {
    std::lock_guard<std::mutex> lock(session_->catalogue_mutex());
    return session_->catalogue().integrity_problems();
}

}  // namespace backup
