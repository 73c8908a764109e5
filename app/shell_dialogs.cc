#include "app/shell_dialogs.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

#include "app/wait_dialog.h"
#include "src/task/task_runner.h"

namespace app {
namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("ShellDialogs", text);
}

}  // namespace

void DesktopDialogs::message(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Stowbox"), text, QMessageBox::Ok, parent);
    box.exec();
}

void DesktopDialogs::backup_path(QWidget* parent, const QString& path) {
    bool confirmed = false;
    const QString note = QInputDialog::getText(parent, tr("Backup note"),
                                               tr("A note for this backup of %1:").arg(path),
                                               QLineEdit::Normal, {}, &confirmed);
    if (!confirmed) return;
    backup::BackupTask task(rtl::from_utf8(path.toStdString()), rtl::U8String(note.toStdString()),
                            {});
    int32_t result = 0;
    WaitDialog::run(
        tr("Backing up - %1").arg(path), [&] { result = backup::run_and_wait(task, nullptr); },
        parent);
    if (result != 0)
        message(parent, tr("The backup of %1 failed (code %2).").arg(path).arg(result));
}

std::unique_ptr<backup::BackupTask> DesktopDialogs::new_backup(QWidget* parent) {
    const QString folder = QFileDialog::getExistingDirectory(parent, tr("Folder to back up"));
    if (folder.isEmpty()) return nullptr;
    const QStringList choices = {tr("Every day"), tr("Every hour"), tr("Every minute"),
                                 tr("Manual")};
    bool confirmed = false;
    const QString chosen = QInputDialog::getItem(parent, tr("New backup"), tr("How often:"),
                                                 choices, 0, false, &confirmed);
    if (!confirmed) return nullptr;
    const uint32_t seconds[] = {86400, 3600, 60};
    backup::Task::Interval interval;
    const auto index = choices.indexOf(chosen);
    if (index >= 0 && index < 3) interval = backup::Task::Interval::every(seconds[index]);
    return std::make_unique<backup::BackupTask>(rtl::from_utf8(folder.toStdString()),
                                                rtl::U8String(), interval);
}

void DesktopDialogs::restore_path(QWidget* parent, const QString&) {
    not_yet(parent);
}

void DesktopDialogs::browse_repository(QWidget* parent) {
    not_yet(parent);
}

void DesktopDialogs::search_files(QWidget* parent) {
    not_yet(parent);
}

void DesktopDialogs::about(QWidget* parent) {
    QMessageBox::about(parent, tr("About Stowbox"),
                       tr("Stowbox %1\nDeduplicating, encrypted backups of your folders.")
                           .arg(QCoreApplication::applicationVersion()));
}

void DesktopDialogs::not_yet(QWidget* parent) {
    message(parent, tr("This window is not yet available in this version; "
                       "stowbox-cli offers the same today."));
}

}  // namespace app
