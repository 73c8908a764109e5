/*
 * Implements the desktop dialogs behind ShellDialogs: message and yes/no boxes, one-off backups
 * and restores shown in progress dialogs, the repository browser, file search and the about box.
 * Restores are modal: the progress dialog runs and the answer comes back before the call returns.
 * A one-off backup instead starts its progress dialog, keeps it in backups_ and returns; its
 * finished handler builds the answer, unlists the dialog and calls `ended`. The destructor stops
 * the backups still listed and waits for each to go idle, and the constructor fills choose_restore
 * and restored so that a test can replace either.
 */
#include "app/shell_dialogs.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QUrl>

#include "app/about_box.h"
#include "app/backup_dialog.h"
#include "app/backup_note.h"
#include "app/core_text.h"
#include "app/progress_dialog.h"
#include "app/recover_dialog.h"
#include "app/restore_target.h"
#include "app/repo_browser.h"
#include "app/search_file_dialog.h"
#include "app/select_path_dialog.h"
#include "src/base/status.h"

namespace app {
namespace {

// A restore writes into the chosen folder, which a typed path may name
// before it exists; a failure here shows as the task's own.
void make_parent_folder(const QString& target) {
    // mkpath creates every missing level, so a target such as /home/u/out/docs gets /home/u/out
    // made, with all folders above it.
    QDir().mkpath(QFileInfo(target).absolutePath());
}

}  // namespace

// choose_restore starts as the layout dialog; restored becomes an information box with an extra
// "Open the folder" button.
DesktopDialogs::DesktopDialogs() : choose_restore(run_restore_dialog) {
    restored = [](QWidget* parent, const QString& path, const QString& destination) {
        QMessageBox done(QMessageBox::Information,
                         QCoreApplication::translate("ShellDialogs", "Restored"),
                         QCoreApplication::translate("ShellDialogs", "%1 was restored to %2.")
                             .arg(path, destination),
                         QMessageBox::Close, parent);
        QPushButton* open = done.addButton(
            QCoreApplication::translate("ShellDialogs", "Open the folder"),
            QMessageBox::AcceptRole);
        // exec blocks until the box closes, and clickedButton then tells which button ended it;
        // only the added button opens anything.
        done.exec();
        if (done.clickedButton() == open)
            QDesktopServices::openUrl(
                QUrl::fromLocalFile(QFileInfo(destination).absolutePath()));
    };
}

DesktopDialogs::~DesktopDialogs() {
    // Every stop is posted before any wait, so all listed backups wind down together rather than
    // one after another.
    for (auto& [dialog, owned] : backups_) owned->task().post_stop();
    // A task is destroyed only once it is idle; its end is posted by the scheduler.
    for (auto& [dialog, owned] : backups_)
        while (owned->task().state.load() != backup::Task::Idle) QThread::msleep(1);
    // The dialogs are destroyed only after each of their tasks has reached Idle.
    backups_.clear();
}

void DesktopDialogs::message(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Stowbox"), text, QMessageBox::Ok, parent);
    box.exec();
}

bool DesktopDialogs::confirm(QWidget* parent, const QString& question) {
    // Only Yes gives true; No is the default button, so pressing Enter answers no.
    return QMessageBox::question(parent, QStringLiteral("Stowbox"), question,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

int32_t DesktopDialogs::run_in_progress(const QString& title, std::unique_ptr<backup::Task> task) {
    // The dialog is local and modal: run returns the task's result once it ends, and the dialog
    // goes away on return.
    ProgressDialog dialog(title, std::move(task));
    return dialog.run();
}

void DesktopDialogs::backup_path(QWidget* parent, const OneOffBackup& request, BackupEnded ended) {
    std::optional<QString> note = request.note;
    // A note given in the request skips the question; declining it calls `ended` at once with a
    // stopped answer and zero omissions, before anything is started.
    if (!note) note = ask_backup_note(parent, request.path);
    if (!note) {
        ended({backup_answer(request.path, backup::stopped, {}, 0), {}});
        return;
    }
    auto task = std::make_unique<backup::BackupTask>(
        request.path.toStdString(), rtl::U8String(note->toStdString()), backup::Task::Interval{});
    // The agent's followers are copied over, so a one-off backup's stored record reaches them as a
    // scheduled one's does.
    task->followers = backup_followers;
    auto owned = std::make_unique<ProgressDialog>(
        QCoreApplication::translate("ShellDialogs", "Backing up - %1").arg(request.path),
        std::move(task));
    // The raw pointer is the key in backups_, which lets the finished handler find and unlist its
    // own entry.
    ProgressDialog* dialog = owned.get();
    if (request.answered) {
        // The caller hears the failure; the window says it without holding anyone.
        QPointer<QWidget> owner(parent);
        dialog->report = [owner](const QString& text, const QString& caption) {
            auto* box = new QMessageBox(QMessageBox::Critical, caption, text, QMessageBox::Ok,
                                        owner.data());
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::NonModal);
            box->show();
        };
    }
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [this, dialog, path = request.path, ended = std::move(ended)] {
                         // The cast holds because this dialog was given a BackupTask above.
                         const auto& task = static_cast<const backup::BackupTask&>(dialog->task());
                         const int32_t result = dialog->result();
                         BackupEnd end{
                             backup_answer(path, result, QString::fromStdString(task.failure),
                                           task.summary().omissions.size()),
                             {}};
                         // Only a successful backup sets record_time; otherwise it stays empty.
                         if (result == backup::ok)
                             end.record_time = app::qt_text(task.outcome().record.time);
                         // Gone once the event loop is back: this runs inside its signal.
                         if (auto it = backups_.find(dialog); it != backups_.end()) {
                             // release takes the dialog out of the unique_ptr, so erasing the
                             // entry does not destroy it while its own signal is still running.
                             it->second.release()->deleteLater();
                             backups_.erase(it);
                         }
                         if (ended) ended(end);
                     });
    // Listed before start, so the finished handler finds its entry however soon the task ends.
    backups_.emplace(dialog, std::move(owned));
    dialog->start();
}

std::unique_ptr<backup::BackupTask> DesktopDialogs::new_backup(QWidget* parent) {
    return run_new_backup_dialog(parent);
}

HandOffAnswer DesktopDialogs::restore_path(QWidget* parent, const QString& path) {
    std::unique_ptr<backup::RecoverTask> task = choose_restore(parent, path);
    // No task means the restore dialog was left; the answer carries false and backup::ok with no
    // failure text.
    if (!task) return restore_answer(path, false, backup::ok, {});
    // Read before the task moves into the progress dialog.
    const QString destination = app::qt_text(task->local);
    make_parent_folder(destination);
    ProgressDialog dialog(QCoreApplication::translate("ShellDialogs", "Restoring - %1").arg(path),
                          std::move(task));
    const int32_t result = dialog.run();
    // Only success shows the restored box; a failure returns through the answer's failure text.
    if (result == backup::ok) restored(parent, path, destination);
    return restore_answer(path, true, result, QString::fromStdString(dialog.task().failure));
}

void DesktopDialogs::restore_entry(QWidget* parent, const QString& path, const backup::Node& node) {
    const std::optional<QString> folder =
        select_restore_path(proposed_restore_folder(path), parent);
    // Leaving the folder choice ends the restore quietly, with nothing written.
    if (!folder) return;
    const QString destination = restore_destination(*folder, path);
    make_parent_folder(destination);
    const int32_t result =
        run_in_progress(QCoreApplication::translate("ShellDialogs", "Restoring - %1").arg(path),
                        std::make_unique<backup::RecoverTask>(destination.toStdString(), node));
    if (result == backup::ok) restored(parent, path, destination);
}

void DesktopDialogs::browse_repository(QWidget* parent) {
    RepoBrowser browser([this](QWidget* owner, const QString& path,
                               const backup::Node& node) { restore_entry(owner, path, node); },
                        parent);
    browser.exec();
}

void DesktopDialogs::search_files(QWidget* parent) {
    // A file picked in the search restores through restore_path with the original parent; its
    // answer is dropped.
    run_search_dialog(parent, [this, parent](const QString& path) { restore_path(parent, path); });
}

void DesktopDialogs::about(QWidget* parent) {
    run_about_box(parent);
}

}  // namespace app
