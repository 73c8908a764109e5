// The mailbox's backup catalogue: the catalogue file fetched into the cache
// folder when the repository opened, used there, and uploaded as a new
// catalogue message when the session ends if anything may have changed it.
#pragma once

#include <memory>

#include "src/content/backup_catalogue.h"
#include "src/mail/mail_session.h"

namespace backup {

class MailCatalogue final : public BackupCatalogue {
  public:
    explicit MailCatalogue(std::shared_ptr<MailSession> session) : session_(std::move(session)) {}

    Status list_devices(DeviceList& devices) override;
    Status list_tasks(const rtl::U8String& device, TaskIdList& tasks) override;
    Status get_task_path(TaskId task, rtl::U8String& path) override;
    Status delete_task(TaskId task) override;
    Status list_backups(TaskId task, std::vector<Id>& backups) override;
    Status get_backup(const Id& backup, BackupInfo& info) override;
    Status add_backup(BackupInfo& info) override;
    Status set_compress(const Id& backup, BackupInfo& info) override;
    Status delete_backup(const Id& backup) override;

  private:
    enum class Change {
        none,        // a read
        marks,       // a read that still marks the catalogue changed
        before,      // a write, marked before it runs
        on_success,  // a write, marked when it succeeds
    };
    // Runs `work` on the open catalogue under the session's mutex and marks
    // the catalogue changed as `change` says; failed with no catalogue, or
    // for a write on a read-only open (nothing is marked there).
    template <class Work>
    Status run(Change change, Work&& work);

    std::shared_ptr<MailSession> session_;
};

}  // namespace backup
