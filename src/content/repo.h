// The repository interface: raw envelopes, catalogue rows and enumeration.
// Every repository kind implements it; tasks, the LAN server and the dialogs
// use repositories only through it.
#pragma once

#include <cstdint>
#include <vector>

#include "rtl/func.h"
#include "rtl/tstring.h"
#include "src/content/backup_info.h"
#include "src/base/block.h"
#include "src/base/status.h"

namespace backup {

using TaskId = int64_t;
using IdList = std::vector<Id>;
using TaskIdList = std::vector<TaskId>;
using DeviceList = std::vector<rtl::U8String>;
using BackupVisitor = rtl::Func<bool(BackupInfo&)>;

class Repo {
  public:
    Repo() = default;
    Repo(const Repo&) = delete;
    Repo& operator=(const Repo&) = delete;

    virtual ~Repo() = default;  // 0
    virtual bool search_path(const rtl::U8String& device, const rtl::U8String& path,
                             const BackupVisitor& visit) = 0;                                   // 1
    virtual bool for_each_backup(const rtl::U8String& device, const BackupVisitor& visit) = 0;  // 2
    virtual Status list_tasks(const rtl::U8String& device, TaskIdList& tasks) = 0;              // 3
    virtual Status get_task_path(TaskId task, rtl::U8String& path) = 0;                         // 4
    virtual Status list_devices(DeviceList& devices) = 0;                                       // 5
    virtual void abort() = 0;                                                                   // 6
    virtual bool exists(const Id& id, void** hint = nullptr) = 0;                               // 7
    // capacity: in the buffer size, out the bytes read. Throws when absent.
    virtual void read_raw(uint8_t* buffer, uint64_t& capacity, const Id& id,
                          void** hint = nullptr) = 0;  // 8
    virtual Status write_raw(const uint8_t* envelope, uint64_t length, const Id& id,
                             int reserved = 0) = 0;  // 9
    virtual Status replace_raw(const uint8_t* envelope, uint64_t length, const Id& id,
                               void* hint) = 0;                           // 10
    virtual Status remove(const Id& id) = 0;                              // 11
    virtual void compress_object(const Id& id) = 0;                       // 12
    virtual Status add_backup(BackupInfo& info) = 0;                      // 13
    virtual Status delete_task(TaskId task) = 0;                          // 14
    virtual Status list_own_backups(int reserved, IdList& backups) = 0;   // 15
    virtual Status list_backups(TaskId task, IdList& backups) = 0;        // 16
    virtual Status get_backup(const Id& backup, BackupInfo& info) = 0;    // 17
    virtual Status set_compress(const Id& backup, BackupInfo& info) = 0;  // 18
    virtual Status delete_backup(const Id& backup) = 0;                   // 19
    virtual Status list_objects(IdList& objects) = 0;                     // 20
    virtual void commit() = 0;                                            // 21
    virtual void reserved() = 0;                                          // 22
};

}  // namespace backup
