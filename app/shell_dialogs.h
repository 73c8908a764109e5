// The dialogs the main window opens for commands and hand-offs, behind one
// interface: the window's rules (what is refused, what is enabled, when the
// task list changes) stay testable without a person to answer dialogs, and
// dialogs that come later replace these without touching the window.
#pragma once

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/hand_off.h"
#include "src/task/backup_task.h"
#include "src/task/recover_task.h"

class QWidget;

namespace app {

class ProgressDialog;

// A one-off backup of one path.
struct OneOffBackup {
    QString path;
    std::optional<QString> note;  // none: asked for
    // Someone waits for the answer (a hand-off): a failure is shown without
    // waiting for a click, since the answer carries it.
    bool answered = false;
};

// How a one-off backup ended, with the stored record's time ("%F %T", empty
// when nothing was stored).
struct BackupEnd {
    HandOffAnswer answer;
    QString record_time;
};

class ShellDialogs {
  public:
    using BackupEnded = std::function<void(const BackupEnd& end)>;

    virtual ~ShellDialogs() = default;

    // A plain message box.
    virtual void message(QWidget* parent, const QString& text) = 0;
    // A yes/no question, "no" proposed; true for yes.
    virtual bool confirm(QWidget* parent, const QString& question) = 0;
    // Starts a one-off backup (its note asked for first when it has none)
    // and returns; `ended` is called once when it is over, also when the
    // note was declined (as stopped).
    virtual void backup_path(QWidget* parent, const OneOffBackup& backup, BackupEnded ended) = 0;
    // The restore dialog for `path`, then the restore with its outcome shown;
    // how it ended, as a handed-over "--recover" answers.
    virtual HandOffAnswer restore_path(QWidget* parent, const QString& path) = 0;
    // A new backup task from the user, or none.
    virtual std::unique_ptr<backup::BackupTask> new_backup(QWidget* parent) = 0;
    virtual void browse_repository(QWidget* parent) = 0;
    virtual void search_files(QWidget* parent) = 0;
    virtual void about(QWidget* parent) = 0;
};

// The program's own dialogs.
class DesktopDialogs : public ShellDialogs {
  public:
    DesktopDialogs();
    // Stops the one-off backups still shown and waits for their end, so it
    // must go before the agent (and its scheduler) does.
    ~DesktopDialogs() override;
    void message(QWidget* parent, const QString& text) override;
    bool confirm(QWidget* parent, const QString& question) override;
    void backup_path(QWidget* parent, const OneOffBackup& backup, BackupEnded ended) override;
    HandOffAnswer restore_path(QWidget* parent, const QString& path) override;
    std::unique_ptr<backup::BackupTask> new_backup(QWidget* parent) override;
    void browse_repository(QWidget* parent) override;
    void search_files(QWidget* parent) override;
    void about(QWidget* parent) override;

    // Restores one stored entry into a folder the user chooses, then offers
    // to open the folder it went to.
    void restore_entry(QWidget* parent, const QString& path, const backup::Node& node);

    // The restore dialog of a task's path: the restore task it ended with, or
    // none; the layout dialog unless a test puts another in place.
    std::function<std::unique_ptr<backup::RecoverTask>(QWidget* parent, const QString& path)>
        choose_restore;
    // The end of a restore that went well; a message box that offers to open
    // the folder unless a test puts another in place.
    std::function<void(QWidget* parent, const QString& path, const QString& destination)>
        restored;
    // Told of a one-off backup's stored backup (the agent's); none: nothing follows it.
    backup::BackupFollowers* backup_followers = nullptr;

  private:
    // Runs a one-off task in the progress dialog; its result.
    int32_t run_in_progress(const QString& title, std::unique_ptr<backup::Task> task);

    // The one-off backups under way, each in its own progress dialog.
    std::map<ProgressDialog*, std::unique_ptr<ProgressDialog>> backups_;
};

}  // namespace app
