#include "app/shell_dialogs.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

#include "app/about_box.h"
#include "app/wait_dialog.h"
#include "src/task/task_runner.h"

namespace app {

void DesktopDialogs::message(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Stowbox"), text, QMessageBox::Ok, parent);
    box.exec();
}

void DesktopDialogs::backup_path(QWidget* parent, const QString& path) {
    bool confirmed = false;
    const QString note = QInputDialog::getText(
        parent, QCoreApplication::translate("ShellDialogs", "Backup note"),
        QCoreApplication::translate("ShellDialogs", "A note for this backup of %1:").arg(path),
        QLineEdit::Normal, {}, &confirmed);
    if (!confirmed) return;
    backup::BackupTask task(rtl::from_utf8(path.toStdString()), rtl::U8String(note.toStdString()),
                            {});
    int32_t result = 0;
    WaitDialog::run(
        QCoreApplication::translate("ShellDialogs", "Backing up - %1").arg(path),
        [&] { result = backup::run_and_wait(task, nullptr); }, parent);
    if (result != 0)
        message(parent,
                QCoreApplication::translate("ShellDialogs", "The backup of %1 failed (code %2).")
                    .arg(path)
                    .arg(result));
}

std::unique_ptr<backup::BackupTask> DesktopDialogs::new_backup(QWidget* parent) {
    const QString folder = QFileDialog::getExistingDirectory(
        parent, QCoreApplication::translate("ShellDialogs", "Folder to back up"));
    if (folder.isEmpty()) return nullptr;
    const QStringList choices = {QCoreApplication::translate("ShellDialogs", "Every day"),
                                 QCoreApplication::translate("ShellDialogs", "Every hour"),
                                 QCoreApplication::translate("ShellDialogs", "Every minute"),
                                 QCoreApplication::translate("ShellDialogs", "Manual")};
    bool confirmed = false;
    const QString chosen = QInputDialog::getItem(
        parent, QCoreApplication::translate("ShellDialogs", "New backup"),
        QCoreApplication::translate("ShellDialogs", "How often:"), choices, 0, false, &confirmed);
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
    run_about_box(parent);
}

void DesktopDialogs::not_yet(QWidget* parent) {
    message(parent, QCoreApplication::translate("ShellDialogs",
                                                "This window is not yet available in this version; "
                                                "stowbox-cli offers the same today."));
}

}  // namespace app
