// The catalogue half of a NetRepo: each operation is one request to the
// peer and returns the peer's status. Deleting tasks and backups has no
// request (upkeep runs where the repository lives) and raises unsupported
// without sending anything.
#pragma once

#include <memory>

#include "src/content/backup_catalogue.h"
#include "src/net/net_link.h"

namespace backup::net {

class NetCatalogue : public BackupCatalogue {
  public:
    // `peer` names the other end in the failures raised ("127.0.0.1:5000").
    NetCatalogue(std::shared_ptr<NetLink> link, std::string peer)
        : link_(std::move(link)), peer_(std::move(peer)) {}

    Status list_devices(DeviceList& devices) override;
    Status list_tasks(const rtl::U8String& device, TaskIdList& tasks) override;
    Status get_task_path(TaskId task, rtl::U8String& path) override;
    Status delete_task(TaskId task) override;
    Status list_backups(TaskId task, std::vector<Id>& backups) override;
    // Asks for the fields of info.fields; on ok the whole record, mask
    // included, is the peer's answer.
    Status get_backup(const Id& backup, BackupInfo& info) override;
    // Sends every field; on ok the record is the one the peer stored.
    Status add_backup(BackupInfo& info) override;
    Status set_compress(const Id& backup, BackupInfo& info) override;
    Status delete_backup(const Id& backup) override;

  private:
    std::shared_ptr<NetLink> link_;
    std::string peer_;
};

}  // namespace backup::net
