// The S3 repository's backup catalogue: the catalogue copy the session
// fetched, used in its cache folder. A new backup record is stored at once
// (after the objects it names), so a reported backup is in the bucket; other
// changes are stored at the next commit or when the repository closes.
#pragma once

#include <memory>

#include "src/content/backup_catalogue.h"
#include "src/s3/s3_session.h"

namespace backup {

class S3Catalogue final : public BackupCatalogue {
  public:
    explicit S3Catalogue(std::shared_ptr<S3Session> session) : session_(std::move(session)) {}

    Status list_devices(DeviceList& devices) override;
    Status list_tasks(const rtl::U8String& device, TaskIdList& tasks) override;
    Status get_task_path(TaskId task, rtl::U8String& path) override;
    Status delete_task(TaskId task) override;
    Status list_backups(TaskId task, std::vector<Id>& backups) override;
    Status get_backup(const Id& backup, BackupInfo& info) override;
    Status add_backup(BackupInfo& info) override;
    Status set_compress(const Id& backup, BackupInfo& info) override;
    Status delete_backup(const Id& backup) override;
    std::vector<std::string> verify() override;

  private:
    // Runs `work` on the catalogue under the session's mutex; a write on a
    // read-only open is refused and a successful one marks the copy changed.
    template <class Work>
    Status run(bool writes, Work&& work);

    std::shared_ptr<S3Session> session_;
};

}  // namespace backup
