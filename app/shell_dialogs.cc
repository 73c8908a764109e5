#include "app/shell_dialogs.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "app/about_box.h"
#include "app/backup_dialog.h"
#include "app/backup_note.h"
#include "app/core_text.h"
#include "app/progress_dialog.h"
#include "app/recover_dialog.h"
#include "app/repo_browser.h"
#include "app/search_file_dialog.h"
#include "app/select_path_dialog.h"
#include "src/base/status.h"

namespace app {
namespace {

// A restore writes below the target's parent, which a typed path may name
// before it exists; a failure here shows as the task's own.
void make_parent_folder(const QString& target) {
    QDir().mkpath(QFileInfo(target).absolutePath());
}

}  // namespace

void DesktopDialogs::message(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Stowbox"), text, QMessageBox::Ok, parent);
    box.exec();
}

int32_t DesktopDialogs::run_in_progress(const QString& title, std::unique_ptr<backup::Task> task) {
    ProgressDialog dialog(title, std::move(task));
    return dialog.run();
}

void DesktopDialogs::backup_path(QWidget* parent, const QString& path) {
    const std::optional<QString> note = ask_backup_note(parent, path);
    if (!note) return;
    run_in_progress(
        QCoreApplication::translate("ShellDialogs", "Backing up - %1").arg(path),
        std::make_unique<backup::BackupTask>(path.toStdString(), rtl::U8String(note->toStdString()),
                                             backup::Task::Interval{}));
}

std::unique_ptr<backup::BackupTask> DesktopDialogs::new_backup(QWidget* parent) {
    return run_new_backup_dialog(parent);
}

void DesktopDialogs::restore_path(QWidget* parent, const QString& path) {
    std::unique_ptr<backup::RecoverTask> task = run_restore_dialog(parent, path);
    if (!task) return;
    make_parent_folder(app::qt_text(task->local));
    run_in_progress(QCoreApplication::translate("ShellDialogs", "Restoring - %1").arg(path),
                    std::move(task));
}

void DesktopDialogs::restore_entry(QWidget* parent, const QString& path, const backup::Node& node) {
    const bool folder = node.type == backup::kNodeDir;
    const std::optional<QString> target = select_restore_path(path, folder, parent);
    if (!target) return;
    make_parent_folder(*target);
    const int32_t result =
        run_in_progress(QCoreApplication::translate("ShellDialogs", "Restoring - %1").arg(path),
                        std::make_unique<backup::RecoverTask>(target->toStdString(), node));
    if (result != backup::ok) return;
    const QString place = folder ? *target : QFileInfo(*target).absolutePath();
    QMessageBox done(
        QMessageBox::Information, QCoreApplication::translate("ShellDialogs", "Restored"),
        QCoreApplication::translate("ShellDialogs", "%1 was restored to %2.").arg(path, *target),
        QMessageBox::Close, parent);
    QPushButton* open = done.addButton(
        QCoreApplication::translate("ShellDialogs", "Open the folder"), QMessageBox::AcceptRole);
    done.exec();
    if (done.clickedButton() == open) QDesktopServices::openUrl(QUrl::fromLocalFile(place));
}

void DesktopDialogs::browse_repository(QWidget* parent) {
    RepoBrowser browser([this](QWidget* owner, const QString& path,
                               const backup::Node& node) { restore_entry(owner, path, node); },
                        parent);
    browser.exec();
}

void DesktopDialogs::search_files(QWidget* parent) {
    run_search_dialog(parent, [this, parent](const QString& path) { restore_path(parent, path); });
}

void DesktopDialogs::about(QWidget* parent) {
    run_about_box(parent);
}

}  // namespace app
