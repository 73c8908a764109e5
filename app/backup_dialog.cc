/*
 * Defines the new backup dialog's class, registered so that the layout can create it, and runs it.
 * validate checks the typed path step by step and stops at the first refusal, which it shows
 * through inform. Only on success does it store the cleaned path and the chosen interval, which
 * run_new_backup_dialog turns into a task.
 */
#include "app/backup_dialog.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <cerrno>
#include <cstring>

#include "app/core_text.h"
#include "app/layout_dialog.h"
#include "app/path_inside.h"
#include "rtl/tstring.h"
#include "src/repository/repository.h"
#include "src/task/source_path.h"
#include "ui/buttons.h"
#include "ui/class_registry.h"

namespace app {
namespace {

// Makes the layout's class name "Backup" create this dialog, so the loaded dialog can be taken as
// a Backup.
const ui::ClassRegistration registration("Backup", ui::make_box<Backup>);

bool is_checked(ui::Box* box) {
    // A box that is not clickable counts as unchecked.
    auto* radio = dynamic_cast<ui::Clickable*>(box);
    return radio && radio->checked();
}

// The system's reason when the path cannot be examined; a path that does not
// exist (yet) is fine: it may be a folder that is mounted later.
QString path_error(const QString& path) {
    struct stat status {};
    // A successful stat and a failure with ENOENT both give an empty text; any other errno, such
    // as a denied permission, becomes its system message.
    if (::stat(path.toLocal8Bit().constData(), &status) == 0 || errno == ENOENT) return {};
    return QString::fromLocal8Bit(std::strerror(errno));
}

}  // namespace

Backup::Backup() {
    // The default way to show a refusal: a modal information box over the dialog's widget.
    inform = [this](const QString& text) {
        QMessageBox box(QMessageBox::Information, {}, text, QMessageBox::Ok, widget());
        box.exec();
    };
}

bool Backup::validate() {
    ui::Box* path_box = find(u"path");
    ui::Box* day = find(u"day");
    ui::Box* hour = find(u"hour");
    ui::Box* minute = find(u"minute");
    // If the layout lacks any of these boxes, OK does nothing.
    if (!path_box || !day || !hour || !minute || !find(u"manual")) return false;

    const QString path = path_box->text().trimmed();
    if (path.isEmpty()) {
        inform(QCoreApplication::translate("BackupDialog", "No path to back up was chosen"));
        return false;
    }
    const QString repository = app::qt_text(backup::default_folder());
    // The inside test runs only when a repository folder is set.
    if (!repository.isEmpty() && path_is_inside(path, repository)) {
        inform(QCoreApplication::translate("BackupDialog", "The repository cannot back itself up"));
        return false;
    }
    if (QDir::isRelativePath(path)) {
        inform(QCoreApplication::translate("BackupDialog", "An absolute path is required"));
        return false;
    }
    if (backup::source_path_status(path.toStdString()) != backup::ok) {
        inform(QCoreApplication::translate(
            "BackupDialog", "The path of a backup source cannot contain a backslash"));
        return false;
    }
    if (const QString error = path_error(path); !error.isEmpty()) {
        inform(QCoreApplication::translate("BackupDialog", "Path error: %1").arg(error));
        return false;
    }

    // Stored in cleaned form, so "/home/u/docs/" becomes "/home/u/docs".
    path_ = QDir::cleanPath(path);
    // The radio buttons map to seconds between runs; when none of the three is checked, the
    // interval is default-constructed.
    if (is_checked(day))
        interval_ = backup::Task::Interval::every(86400);
    else if (is_checked(hour))
        interval_ = backup::Task::Interval::every(3600);
    else if (is_checked(minute))
        interval_ = backup::Task::Interval::every(60);
    else
        interval_ = {};
    return true;
}

std::unique_ptr<backup::BackupTask> run_new_backup_dialog(QWidget* parent) {
    const LayoutDialog loaded = load_layout_dialog(u"layouts/backup_info.xml", parent);
    auto* dialog = loaded.as<Backup>();
    if (!dialog) return nullptr;
    focus_on_show(dialog->find(u"path"));
    // Any ending other than 1, the OK result, yields no task.
    if (dialog->run_modal() != 1) return nullptr;
    return std::make_unique<backup::BackupTask>(dialog->path().toStdString(), rtl::U8String(),
                                                dialog->interval());
}

}  // namespace app
