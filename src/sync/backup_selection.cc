#include "src/sync/backup_selection.h"

#include <ctime>

#include "src/base/exception.h"
#include "src/content/backup_walk.h"
#include "src/platform/report.h"
#include "src/task/clean_settings.h"
#include "src/task/clean_task.h"


namespace backup {
namespace {

bool needed_by(Repository& destination, const BackupInfo& info) {
    BackupInfo there(kFieldCompress);
    if (destination.get_backup(info.id, there) != ok) return true;
    return there.compress < info.compress;
}

}  // namespace

std::string copy_cutoff(const CleanPolicySource& policy) {
    return RepoCleanTask::cutoff_text(std::time(nullptr), policy.get().expire_months);
}

std::vector<BackupInfo> select_backups(Repository& source, Repository& destination,
                                       const rtl::U8String& device, const std::string& cutoff) {
    std::vector<BackupInfo> selected;
    // A list that does not read fails the copy: selecting fewer would report success.
    BackupWalkPolicy policy;
    policy.device = &device;
    policy.records = OnUnreadable::report;
    policy.report = [](const UnreadableItem&) {
        report_bug(__FILE__, __LINE__, "unreadable backup record skipped by the copy");
    };
    const BackupWalk walked = for_each_backup(source.catalogue(), policy, [&](BackupInfo& info) {
        if (info.time.str() < cutoff) return true;  // about to expire
        if (needed_by(destination, info)) selected.push_back(std::move(info));
        return true;
    });
    if (walked.status != ok) throw Exception(walked.status, STOWBOX_MODULE, __LINE__);
    return selected;
}

Status record_copied_backup(Repository& destination, const BackupInfo& info) {
    // Objects first: a record must never name objects that a crash could lose.
    destination.commit();
    BackupInfo compress(kFieldCompress);
    compress.compress = info.compress;
    if (destination.set_compress(info.id, compress) == ok) return ok;
    BackupInfo full = info;
    full.fields = kFieldAll;
    if (const Status s = destination.add_backup(full); s != ok) return s;
    // A new record starts uncompressed; left so, it would be copied again
    // at every run.
    if (info.compress == 0) return ok;
    return destination.set_compress(info.id, compress);
}

}  // namespace backup
