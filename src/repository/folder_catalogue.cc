/*
 * Wraps the encrypted backup.db of a held repository folder behind the BackupCatalogue interface.
 * The constructor rolls back a journal left by a killed writer, runs the folder checks again when
 * the catalogue is missing and this is not a create, opens the file with the catalogue key and, on
 * a writable open, checks its version. Each query takes mutex_ so that one statement runs at a
 * time, and passes its Status through checked(), which turns a failure the catalogue reports as
 * damage into CatalogueDamaged naming the file. The shared hold keeps the folder held for as long
 * as this object lives.
 */
#include "src/repository/folder_catalogue.h"

#include "src/base/exception.h"
#include "src/platform/report.h"

namespace backup {

FolderCatalogue::FolderCatalogue(std::shared_ptr<const FolderHold> hold, const RepoCipher& cipher,
                                 bool read_only, FolderUse use)
    : hold_(std::move(hold)), read_only_(read_only) {
    const std::string& folder = hold_->folder();
    // The folder lock is ours: a journal left by a killed writer is rolled
    // back now, or a read-only reader would see no backups at all.
    if (has_hot_journal(folder)) recover_hot_journal(cipher);
    // The catalogue vanished after the checks that ran before the lock was taken, so the checks
    // run again to report it.
    if (use != FolderUse::create && !has_catalogue(folder))
        check_repo_folder(folder, use, true);  // it went between the check and the lock
    try {
        catalogue_.open_catalogue(catalogue_path(), &cipher.catalogue_key, read_only);
    } catch (const Exception& e) {
        // Only a `failed` open is taken as the wrong key or a file that is not a catalogue; any
        // other code is rethrown unchanged.
        if (e.code() != failed) throw;
        throw RepoRefused("the catalogue " + folder +
                              "/backup.db cannot be read with this installation's key (another "
                              "organisation's repository, or not a catalogue)",
                          STOWBOX_MODULE, __LINE__);
    }
    // A read-only open skips the version check, so a reader can open a catalogue whose version a
    // writer would refuse.
    if (read_only) return;
    if (const Status version = checked(catalogue_.check_version()); version != ok)
        STOWBOX_THROW_MSG(
            failed, 0,
            "the catalogue " + catalogue_path() + " cannot be used (" +
                (version == unsupported ? "unknown version" : status_name(version.code())) + ")");
}

FolderCatalogue::~FolderCatalogue() = default;

void FolderCatalogue::recover_hot_journal(const RepoCipher& cipher) {
    Catalogue writer;
    try {
        writer.open_catalogue(hold_->folder() + "/backup.db", &cipher.catalogue_key, false);
        // Failures here are reported rather than thrown, so the constructor still goes on to open
        // the catalogue itself.
        writer.get_setting("repo_version");  // the first read rolls the journal back
    } catch (const Exception&) {
        report_bug(STOWBOX_MODULE, __LINE__, "the catalogue journal could not be rolled back");
    }
}

Status FolderCatalogue::list_devices(DeviceList& devices) {
    std::lock_guard<std::mutex> lock(mutex_);
    return checked(catalogue_.list_devices(devices));
}

Status FolderCatalogue::list_tasks(const rtl::U8String& device, TaskIdList& tasks) {
    std::lock_guard<std::mutex> lock(mutex_);
    return checked(catalogue_.list_tasks(device, tasks));
}

Status FolderCatalogue::get_task_path(TaskId task, rtl::U8String& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return checked(catalogue_.get_task_path(task, path));
}

Status FolderCatalogue::delete_task(TaskId task) {
    std::lock_guard<std::mutex> lock(mutex_);
    return checked(catalogue_.delete_task(task));
}

Status FolderCatalogue::list_backups(TaskId task, std::vector<Id>& backups) {
    std::lock_guard<std::mutex> lock(mutex_);
    return checked(catalogue_.list_backups(task, backups));
}

Status FolderCatalogue::get_backup(const Id& backup, BackupInfo& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    return checked(catalogue_.get_backup(backup, info));
}

Status FolderCatalogue::add_backup(BackupInfo& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    return checked(catalogue_.add_backup(info));
}

Status FolderCatalogue::set_compress(const Id& backup, BackupInfo& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    return checked(catalogue_.set_compress(backup, info));
}

Status FolderCatalogue::delete_backup(const Id& backup) {
    std::lock_guard<std::mutex> lock(mutex_);
    return checked(catalogue_.delete_backup(backup));
}

std::string FolderCatalogue::catalogue_path() const {
    return hold_->folder() + "/backup.db";
}

Status FolderCatalogue::checked(Status s) const {
    // Success, and any failure that is not damage, comes back unchanged for the caller to handle;
    // only damage throws.
    if (s == ok || !catalogue_.last_failure_is_damage()) return s;
    throw CatalogueDamaged("the catalogue " + catalogue_path() + " is damaged (" +
                               catalogue_.last_failure_text() + "); run 'stowbox-cli check'",
                           STOWBOX_MODULE, __LINE__);
}

std::vector<std::string> FolderCatalogue::verify() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> problems = catalogue_.integrity_problems();
    // Each problem line is prefixed with the file, as in "<folder>/backup.db: <problem>".
    for (std::string& line : problems) line = catalogue_path() + ": " + line;
    return problems;
}

rtl::U8String FolderCatalogue::get_setting(const rtl::U8String& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return catalogue_.get_setting(name);
}

Status FolderCatalogue::set_setting(const rtl::U8String& name, const rtl::U8String& value) {
    // Refused before the lock is taken. Unlike the queries, neither result passes through
    // checked().
    if (read_only_) return failed;
    std::lock_guard<std::mutex> lock(mutex_);
    return catalogue_.set_setting(name.str(), value.str());
}

}  // namespace backup
