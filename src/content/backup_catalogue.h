// The catalogue half of a repository: the sources (tasks) each device backs
// up, the backup records under them, and each record's compress flag. The
// folder kind keeps it in SQLite, the test kind in memory, a peer behind the
// LAN protocol. Each operation matches one request of that protocol.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtl/tstring.h"
#include "src/base/block.h"
#include "src/base/status.h"
#include "src/content/backup_info.h"

namespace backup {

using TaskId = int64_t;
using TaskIdList = std::vector<TaskId>;
using DeviceList = std::vector<rtl::U8String>;

class BackupCatalogue {
  public:
    BackupCatalogue() = default;
    BackupCatalogue(const BackupCatalogue&) = delete;
    BackupCatalogue& operator=(const BackupCatalogue&) = delete;
    virtual ~BackupCatalogue() = default;

    virtual Status list_devices(DeviceList& devices) = 0;
    // Appends the sources of one device.
    virtual Status list_tasks(const rtl::U8String& device, TaskIdList& tasks) = 0;
    virtual Status get_task_path(TaskId task, rtl::U8String& path) = 0;
    virtual Status delete_task(TaskId task) = 0;
    // Appends the backups of one source, oldest first.
    virtual Status list_backups(TaskId task, std::vector<Id>& backups) = 0;
    // Fills the fields `info.fields` asks for.
    virtual Status get_backup(const Id& backup, BackupInfo& info) = 0;
    virtual Status add_backup(BackupInfo& info) = 0;
    virtual Status set_compress(const Id& backup, BackupInfo& info) = 0;
    virtual Status delete_backup(const Id& backup) = 0;
    // The store's own consistency check, one line per problem (each naming
    // what is damaged); empty when sound or when the kind has none.
    virtual std::vector<std::string> verify() { return {}; }
};

}  // namespace backup
