// The main window: the command bar over the task list, a status bar of two
// panes and the tray icon. The close box hides it into the tray (or, with no
// tray on this desktop, minimises it); "Exit" stops every task behind the
// wait dialog and ends the program. It also handles the command lines that
// reach it, its own and those handed over by a second start.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QSystemTrayIcon>

#include "app/command_bar.h"
#include "app/commands.h"
#include "app/core_bridge.h"
#include "app/run_notices.h"
#include "app/shell_dialogs.h"
#include "app/task_list_view.h"

namespace app {

class MainFrame : public QMainWindow {
    Q_OBJECT

  public:
    MainFrame(CoreBridge& core, ShellDialogs& dialogs);
    ~MainFrame() override;

    using Reply = std::function<void(const HandOffAnswer& answer)>;
    // A command line of this program (the program counted): false while
    // exiting, else true; `reply` hears how it ended (a backup it asks for:
    // once the backup has ended).
    bool handle_command_line(const QStringList& arguments, Reply reply = {});

    // The exit sequence; the program's event loop ends after it.
    void exit_program();
    bool exiting() const { return exiting_; }

    void show_and_raise();
    void update_commands();
    // Something the user should know, where they look: the status bar and the tray.
    void show_notice(const QString& text);

    TaskListView& task_list() { return *view_; }
    Commands& commands() { return commands_; }
    QSystemTrayIcon& tray() { return tray_; }
    QString status_text() const { return message_->text(); }

  signals:
    // A listed backup's run ended; the tray shows the notice too.
    void run_noticed(const app::RunNotice& notice);
    // The exit sequence began.
    void exit_started();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void connect_commands();
    void set_up_tray();
    void on_tray(QSystemTrayIcon::ActivationReason reason);
    void update_tray_tooltip();
    void on_task_state(quint64 task, const TaskStatus& status);
    void backup_path(const OneOffBackup& backup, Reply reply);
    void repo_setup();
    // Asks before the selected tasks go.
    void remove_tasks();
    void choose_look(int look);

    CoreBridge& core_;
    ShellDialogs& dialogs_;
    Commands commands_;
    CommandBar* bar_;
    TaskListView* view_;
    QLabel* message_;
    QLabel* repository_;
    QSystemTrayIcon tray_;
    QMenu* tray_menu_;
    RunWatch runs_;
    bool exiting_ = false;
};

}  // namespace app
