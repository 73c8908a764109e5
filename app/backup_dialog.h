// The new backup dialog (layout "layouts/backup_info.xml", program class
// "Backup"): the folder or file to back up and how often. Its OK refuses an
// empty path, a path inside the repository folder, a path the file system
// reports an error for, and a relative path, keeping the user's input.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "src/task/backup_task.h"
#include "ui/dialog.h"

class QWidget;

namespace app {

class Backup : public ui::Dialog {
  public:
    Backup();

    bool validate() override;

    // Valid after validate() agreed.
    const QString& path() const { return path_; }
    backup::Task::Interval interval() const { return interval_; }

    // Shows a refusal; a message box unless a test puts another in place.
    std::function<void(const QString& text)> inform;

  private:
    QString path_;
    backup::Task::Interval interval_;
};

// Runs the dialog owned by `parent`; the new backup task when it ended with OK.
std::unique_ptr<backup::BackupTask> run_new_backup_dialog(QWidget* parent);

}  // namespace app
