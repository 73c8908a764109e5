#include "src/mail/mail_catalogue.h"

namespace backup {

template <class Work>
Status MailCatalogue::run(Change change, Work&& work) {
    std::lock_guard<std::mutex> lock(session_->mutex());
    Catalogue& catalogue = session_->catalogue();
    if (!catalogue.is_open()) return failed;
    if (session_->read_only()) {
        if (change == Change::before || change == Change::on_success) return failed;
        return work(catalogue);
    }
    if (change == Change::marks || change == Change::before) session_->mark_changed();
    const Status s = work(catalogue);
    if (change == Change::on_success && s == ok) session_->mark_changed();
    return s;
}

// Listing the devices also counts as a change: the catalogue is uploaded
// again, which keeps what readers of the mailbox have always seen.
Status MailCatalogue::list_devices(DeviceList& devices) {
    return run(Change::marks, [&](Catalogue& c) { return c.list_devices(devices); });
}

Status MailCatalogue::list_tasks(const rtl::U8String& device, TaskIdList& tasks) {
    return run(Change::none, [&](Catalogue& c) { return c.list_tasks(device.str(), tasks); });
}

Status MailCatalogue::get_task_path(TaskId task, rtl::U8String& path) {
    return run(Change::none, [&](Catalogue& c) { return c.get_task_path(task, path); });
}

Status MailCatalogue::delete_task(TaskId task) {
    return run(Change::before, [&](Catalogue& c) { return c.delete_task(task); });
}

Status MailCatalogue::list_backups(TaskId task, std::vector<Id>& backups) {
    return run(Change::none, [&](Catalogue& c) { return c.list_backups(task, backups); });
}

Status MailCatalogue::get_backup(const Id& backup, BackupInfo& info) {
    return run(Change::none, [&](Catalogue& c) { return c.get_backup(backup, info); });
}

Status MailCatalogue::add_backup(BackupInfo& info) {
    return run(Change::on_success, [&](Catalogue& c) { return c.add_backup(info); });
}

Status MailCatalogue::set_compress(const Id& backup, BackupInfo& info) {
    return run(Change::before, [&](Catalogue& c) { return c.set_compress(backup, info); });
}

Status MailCatalogue::delete_backup(const Id& backup) {
    return run(Change::before, [&](Catalogue& c) { return c.delete_backup(backup); });
}

}  // namespace backup
