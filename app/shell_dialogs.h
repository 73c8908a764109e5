// The dialogs the main window opens for commands and hand-offs, behind one
// interface: the window's rules (what is refused, what is enabled, when the
// task list changes) stay testable without a person to answer dialogs, and
// dialogs that come later replace these without touching the window.
#pragma once

#include <QString>
#include <memory>

#include "src/task/backup_task.h"

class QWidget;

namespace app {

class ShellDialogs {
  public:
    virtual ~ShellDialogs() = default;

    // A plain message box.
    virtual void message(QWidget* parent, const QString& text) = 0;
    // A one-off backup of `path`: its note asked for, then run until done.
    virtual void backup_path(QWidget* parent, const QString& path) = 0;
    virtual void restore_path(QWidget* parent, const QString& path) = 0;
    // A new backup task from the user, or none.
    virtual std::unique_ptr<backup::BackupTask> new_backup(QWidget* parent) = 0;
    virtual void browse_repository(QWidget* parent) = 0;
    virtual void search_files(QWidget* parent) = 0;
    virtual void about(QWidget* parent) = 0;
};

// The program's own dialogs.
class DesktopDialogs : public ShellDialogs {
  public:
    void message(QWidget* parent, const QString& text) override;
    void backup_path(QWidget* parent, const QString& path) override;
    void restore_path(QWidget* parent, const QString& path) override;
    std::unique_ptr<backup::BackupTask> new_backup(QWidget* parent) override;
    void browse_repository(QWidget* parent) override;
    void search_files(QWidget* parent) override;
    void about(QWidget* parent) override;

    // Restores one stored entry to a place the user chooses, then offers to
    // open the folder it went to.
    void restore_entry(QWidget* parent, const QString& path, const backup::Node& node);

  private:
    // Runs a one-off task in the progress dialog; its result.
    int32_t run_in_progress(const QString& title, std::unique_ptr<backup::Task> task);
};

}  // namespace app
