// Every backup of every device (or of one), devices → sources → records,
// with one explicit choice of what an unreadable list or record does. A
// catalogue's failure, returned or thrown, is the same failure here.
#pragma once

#include <cstdint>
#include <functional>

#include "rtl/func.h"
#include "rtl/tstring.h"
#include "src/base/status.h"
#include "src/content/backup_catalogue.h"

namespace backup {

// What a walk does with a part it cannot read.
enum class OnUnreadable : uint8_t {
    stop,    // the walk ends with the failure's Status
    skip,    // counted, and the walk goes on past it
    report,  // counted, handed to the policy's `report`, and the walk goes on
};

enum class CatalogueItem : uint8_t { device_list, task_list, backup_list, record };

struct UnreadableItem {
    CatalogueItem what;
    Status status;
    rtl::U8String device;  // empty for the device list
    TaskId task = 0;       // for the backup list and a record
    Id backup;             // for a record
    bool thrown = false;   // the catalogue threw (damage), rather than returned, the failure
};

struct BackupWalkPolicy {
    OnUnreadable lists = OnUnreadable::stop;  // the device, task and backup lists
    OnUnreadable records = OnUnreadable::skip;
    // A failure the catalogue throws is damage (a returned one may be a
    // record deleted meanwhile): it ends the walk whatever the two above say.
    bool stop_at_damage = true;
    std::function<void(const UnreadableItem&)> report;
    uint32_t fields = kFieldAll;            // 0: ids only, no record is read
    const rtl::U8String* device = nullptr;  // one device; null: every device
    std::function<bool(TaskId)> take_task;  // empty: every source
};

struct BackupWalk {
    Status status = ok;  // the failure that stopped the walk
    uint64_t unreadable_lists = 0;
    uint64_t unreadable_records = 0;
    bool ended_by_visitor = false;
};

// The visitor gets each record (its `id` set, the fields asked for filled)
// and returns false to end the walk.
using BackupRecordVisitor = rtl::Func<bool(BackupInfo&)>;

BackupWalk for_each_backup(BackupCatalogue& catalogue, const BackupWalkPolicy& policy,
                           const BackupRecordVisitor& visit);

}  // namespace backup
