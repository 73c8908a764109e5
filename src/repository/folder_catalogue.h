// The catalogue of a repository folder: backup.db through our page codec,
// one statement at a time. Opening rolls back a journal a killed writer
// left, and only FolderUse::create may start a new catalogue.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "src/catalogue/catalogue.h"
#include "src/content/backup_catalogue.h"
#include "src/crypto/repo_cipher.h"
#include "src/repository/folder_hold.h"

namespace backup {

// backup.db itself is damaged: every query that meets the damage throws this
// instead of returning a plain db_error, so the user learns which file is
// wrong and what SQLite found instead of seeing no backups.
class CatalogueDamaged : public Exception {
  public:
    CatalogueDamaged(std::string reason, const char* file, int line)
        : Exception(Status(db_error, 0, std::move(reason)), file, line) {}
};

class FolderCatalogue final : public BackupCatalogue {
  public:
    // Throws RepoRefused when the catalogue cannot be read with this key,
    // Exception(failed) when its version is unknown or its schema cannot be
    // made.
    FolderCatalogue(std::shared_ptr<const FolderHold> hold, const RepoCipher& cipher,
                    bool read_only, FolderUse use);
    ~FolderCatalogue() override;

    Status list_devices(DeviceList& devices) override;
    Status list_tasks(const rtl::U8String& device, TaskIdList& tasks) override;
    Status get_task_path(TaskId task, rtl::U8String& path) override;
    Status delete_task(TaskId task) override;
    Status list_backups(TaskId task, std::vector<Id>& backups) override;
    Status get_backup(const Id& backup, BackupInfo& info) override;
    Status add_backup(BackupInfo& info) override;
    Status set_compress(const Id& backup, BackupInfo& info) override;
    Status delete_backup(const Id& backup) override;

    // SQLite's integrity check of backup.db, each line naming the file.
    std::vector<std::string> verify() override;

    // A row of the settings table (the volume signature, the version).
    rtl::U8String get_setting(const rtl::U8String& name);
    // Refused (failed) on a read-only open.
    Status set_setting(const rtl::U8String& name, const rtl::U8String& value);

  private:
    void recover_hot_journal(const RepoCipher& cipher);
    // Passes `s` on, or throws CatalogueDamaged when the failure was damage.
    Status checked(Status s) const;
    std::string catalogue_path() const;

    std::shared_ptr<const FolderHold> hold_;
    bool read_only_;
    Catalogue catalogue_;
    std::mutex mutex_;
};

}  // namespace backup
