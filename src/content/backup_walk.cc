/*
 * Walks a catalogue device by device, task by task and backup by backup, handing each record to a
 * visitor. One BackupWalker lives for a single for_each_backup call: run lists the devices,
 * walk_device lists tasks, and walk_task lists backups and reads records. Every catalogue call
 * passes through ask, which turns a thrown Exception into a status marked as thrown, and then
 * through readable, which applies the policy and counts into out_. The shared stopped_ flag lets
 * each level tell a policy stop from a skip, and return false upward only for the stop.
 */
#include "src/content/backup_walk.h"

#include <string>
#include <vector>

#include "src/base/exception.h"
#include "src/base/hex.h"

namespace backup {
namespace {

struct Answer {
    Status status;
    bool thrown = false;
};

template <class Query>
Answer ask(Query&& query) {
    try {
        // Only Exception is caught; any other exception leaves the walk and for_each_backup.
        return {query(), false};
    } catch (const Exception& e) {
        return {e.status(), true};
    }
}

// The catalogue's words, prefixed with what the walk was reading.
Status named(const UnreadableItem& item, const Status& failure) {
    // The catalogue's code and OS code are kept and only the message changes. For example, a
    // task-list failure for device "pc" with message "locked" becomes "cannot list the tasks of
    // pc: locked".
    std::string what;
    switch (item.what) {
        case CatalogueItem::device_list: what = "cannot list the devices of the catalogue"; break;
        case CatalogueItem::task_list: what = "cannot list the tasks of " + item.device.str(); break;
        case CatalogueItem::backup_list:
            what = "cannot list the backups of task " + std::to_string(item.task) + " of " +
                   item.device.str();
            break;
        case CatalogueItem::record: what = "cannot read the backup record " + to_hex(item.backup); break;
    }
    if (!failure.message().empty()) what += ": " + failure.message();
    return Status(failure.code(), failure.os_code(), what);
}

class BackupWalker {
  public:
    BackupWalker(BackupCatalogue& catalogue, const BackupWalkPolicy& policy,
                 const BackupRecordVisitor& visit)
        : catalogue_(catalogue), policy_(policy), visit_(visit) {}

    BackupWalk run() {
        DeviceList devices;
        // With one device named, list_devices is never called, so a device-list failure cannot
        // happen and the device is walked whether or not the catalogue lists it.
        if (policy_.device != nullptr) {
            devices.push_back(*policy_.device);
        } else if (!readable(ask([&] { return catalogue_.list_devices(devices); }),
                             {CatalogueItem::device_list, ok, {}, 0, {}})) {
            // Whether the device list failure stopped or was skipped, there is nothing left to
            // walk.
            return std::move(out_);
        }
        // A false from walk_device means a stop or the visitor's end; a skipped list still returns
        // true.
        for (const rtl::U8String& device : devices)
            if (!walk_device(device)) break;
        return std::move(out_);
    }

  private:
    // False when the policy ends the walk; `failure` is ok when all is well.
    bool readable(const Answer& answer, UnreadableItem item) {
        const Status& failure = answer.status;
        if (failure == ok) return true;
        const bool record = item.what == CatalogueItem::record;
        // A thrown failure under stop_at_damage overrides both settings; otherwise records and
        // lists each follow their own choice. With records=skip, a returned get_backup failure
        // counts one unreadable record and moves on, while the same failure thrown ends the walk.
        const OnUnreadable action = answer.thrown && policy_.stop_at_damage ? OnUnreadable::stop
                                    : record                                ? policy_.records
                                                                            : policy_.lists;
        if (action == OnUnreadable::stop) {
            out_.status = named(item, failure);
            stopped_ = true;
            return false;
        }
        // A stop is not counted; skip and report both are.
        ++(record ? out_.unreadable_records : out_.unreadable_lists);
        // Report without a report callback still counts the item, but hands it to no one.
        if (action == OnUnreadable::report && policy_.report) {
            item.status = failure;
            item.thrown = answer.thrown;
            policy_.report(item);
        }
        // False for a skip as well, so the caller passes over the item and checks stopped_ to
        // decide whether to go on.
        return false;
    }

    bool walk_device(const rtl::U8String& device) {
        TaskIdList tasks;
        if (!readable(ask([&] { return catalogue_.list_tasks(device, tasks); }),
                      {CatalogueItem::task_list, ok, device, 0, {}}))
            return !stopped_;
        for (const TaskId task : tasks) {
            // Tasks filtered out are never listed, so they add nothing to the counts.
            if (policy_.take_task && !policy_.take_task(task)) continue;
            if (!walk_task(device, task)) return false;
        }
        return true;
    }

    bool walk_task(const rtl::U8String& device, TaskId task) {
        std::vector<Id> backups;
        if (!readable(ask([&] { return catalogue_.list_backups(task, backups); }),
                      {CatalogueItem::backup_list, ok, device, task, {}}))
            return !stopped_;
        for (const Id& backup : backups) {
            BackupInfo info(policy_.fields);
            // With fields 0, get_backup is never called and the visitor gets an info holding only
            // the id.
            if (policy_.fields != 0 &&
                !readable(ask([&] { return catalogue_.get_backup(backup, info); }),
                          {CatalogueItem::record, ok, device, task, backup})) {
                if (stopped_) return false;
                continue;
            }
            // Set after get_backup, so the visitor always sees the listed id whatever get_backup
            // wrote there.
            info.id = backup;
            if (!visit_(info)) {
                out_.ended_by_visitor = true;
                return false;
            }
        }
        return true;
    }

    BackupCatalogue& catalogue_;
    // Held by reference: policy and visitor must outlive the walker, which for_each_backup ensures
    // by using it only within the call.
    const BackupWalkPolicy& policy_;
    const BackupRecordVisitor& visit_;
    BackupWalk out_;
    // Set only by a stop; lets callers of readable tell a stop from a skip.
    bool stopped_ = false;
};

}  // namespace

BackupWalk for_each_backup(BackupCatalogue& catalogue, const BackupWalkPolicy& policy,
                           const BackupRecordVisitor& visit) {
    return BackupWalker(catalogue, policy, visit).run();
}

}  // namespace backup
