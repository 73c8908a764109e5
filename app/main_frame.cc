/*
 * The desktop program's main window: a command bar over the task list, a status bar showing the
 * default repository folder, and a tray icon. Task events from the core's feed reach runs_, which
 * tracks running backups, then the tray tooltip and balloons, while commands open their dialogs
 * through ShellDialogs. Closing hides the window to the tray until exit_program sets exiting_ and
 * stops every task behind a wait dialog. Command lines handed over by a second start arrive
 * through handle_command_line, which answers each one through its reply.
 */
#include "app/main_frame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QPointer>
#include <QStatusBar>
#include <QVBoxLayout>

#include "app/app_look.h"
#include "app/autostart.h"
#include "app/command_line.h"
#include "app/core_text.h"
#include "app/path_inside.h"
#include "app/program_icon.h"
#include "app/repo_setup_dialog.h"
#include "app/wait_dialog.h"
#include "src/repository/repository.h"

namespace app {

// Widgets made with `this` as parent are deleted by Qt with the window.
MainFrame::MainFrame(CoreBridge& core, ShellDialogs& dialogs)
    : core_(core),
      dialogs_(dialogs),
      commands_(this),
      bar_(new CommandBar(commands_, this)),
      view_(new TaskListView(core, this)),
      message_(new QLabel(tr("Ready"), this)),
      repository_(new QLabel(this)),
      tray_(this),
      tray_menu_(new QMenu(this)) {
    setWindowTitle(QStringLiteral("Stowbox"));
    setWindowIcon(program_icon());
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(bar_);
    column->addWidget(view_, 1);
    setCentralWidget(central);
    statusBar()->addWidget(message_, 1);
    statusBar()->addPermanentWidget(repository_);
    // A stored look with no action in commands_.look leaves no look checked.
    if (auto look = commands_.look.find(stored_look()); look != commands_.look.end())
        look->second->setChecked(true);
    // Set before connect_commands, so this initial state does not fire the toggled handler and
    // rewrite the autostart entry.
    commands_.autostart->setChecked(autostart_enabled());
    connect_commands();
    set_up_tray();
    // Sets the enabled states for the empty selection and fills the repository label.
    update_commands();
}

MainFrame::~MainFrame() {
    tray_.hide();
}

void MainFrame::connect_commands() {
    Commands& c = commands_;
    connect(view_, &TaskListView::selection_changed, this, &MainFrame::update_commands);
    connect(view_, &TaskListView::tasks_changed, this, &MainFrame::update_tray_tooltip);
    // on_task_state drops events of tasks the view does not list.
    connect(&core_.feed(), &TaskFeed::state_changed, this, &MainFrame::on_task_state);
    // A damaged settings file is said at start, where the user looks.
    connect(&core_.feed(), &TaskFeed::problem, this, &MainFrame::show_notice);
    // Each byte count updates the run tracker and then the tooltip built from its running lines.
    connect(&core_.feed(), &TaskFeed::bytes, this,
            [this](quint64 task, quint64 done, quint64 total) {
                runs_.on_bytes(task, done, total);
                update_tray_tooltip();
            });
    connect(c.new_backup, &QAction::triggered, this, [this] {
        if (auto task = dialogs_.new_backup(this)) view_->add_task(std::move(task));
    });
    connect(c.remove, &QAction::triggered, this, &MainFrame::remove_tasks);
    connect(c.backup_now, &QAction::triggered, view_, &TaskListView::run_selected);
    // A null note leaves the note to be asked for, and the false flag makes a refusal show as a
    // dialog; the reply is a no-op because no second start waits on it.
    connect(c.backup_with_note, &QAction::triggered, this, [this] {
        const auto rows = view_->selected_rows();
        if (rows.size() == 1)
            backup_path({app::qt_text(view_->task_at(rows[0]).local), std::nullopt, false},
                        [](const HandOffAnswer&) {});
    });
    connect(c.recover_now, &QAction::triggered, this, [this] {
        const auto rows = view_->selected_rows();
        if (rows.size() == 1)
            dialogs_.restore_path(this, app::qt_text(view_->task_at(rows[0]).local));
    });
    connect(c.repo_setup, &QAction::triggered, this, &MainFrame::repo_setup);
    connect(c.repo_browse, &QAction::triggered, this, [this] { dialogs_.browse_repository(this); });
    connect(c.search, &QAction::triggered, this, [this] { dialogs_.search_files(this); });
    connect(c.about, &QAction::triggered, this, [this] { dialogs_.about(this); });
    connect(c.exit, &QAction::triggered, this, &MainFrame::exit_program);
    connect(c.show_main, &QAction::triggered, this, &MainFrame::show_and_raise);
    // The check stays as clicked; a failed change is only told in the status bar.
    connect(c.autostart, &QAction::toggled, this, [this](bool on) {
        if (!set_autostart(on)) message_->setText(tr("The autostart entry could not be changed"));
    });
    connect(c.looks, &QActionGroup::triggered, this,
            [this](QAction* action) { choose_look(action->data().toInt()); });
}

// Both the status bar and a warning balloon, so the text is seen whether or not the window shows.
void MainFrame::show_notice(const QString& text) {
    message_->setText(text);
    tray_.showMessage(QStringLiteral("Stowbox"), text, QSystemTrayIcon::Warning);
}

// The question names the path for one row and the count for several; nothing is removed unless it
// is confirmed.
void MainFrame::remove_tasks() {
    const auto rows = view_->selected_rows();
    if (rows.empty()) return;
    const QString question =
        rows.size() == 1
            ? tr("Delete the backup task of %1?\nIts stored backups stay in the repository.")
                  .arg(app::qt_text(view_->task_at(rows[0]).local))
            : tr("Delete these %1 backup tasks?\nTheir stored backups stay in the repository.")
                  .arg(rows.size());
    if (dialogs_.confirm(this, question)) view_->remove_selected();
}

// Remove and backup now need at least one row, note and restore exactly one: two selected rows
// enable only remove and backup now. The repository label is read again on each call.
void MainFrame::update_commands() {
    const size_t selected = view_->selected_rows().size();
    commands_.remove->setEnabled(selected >= 1);
    commands_.backup_now->setEnabled(selected >= 1);
    commands_.backup_with_note->setEnabled(selected == 1);
    commands_.recover_now->setEnabled(selected == 1);
    repository_->setText(app::qt_text(backup::default_folder()));
}

// The menu holds show and exit, so the program can still be ended while the window is hidden.
void MainFrame::set_up_tray() {
    tray_.setIcon(windowIcon());
    tray_menu_->addAction(commands_.show_main);
    tray_menu_->addAction(commands_.exit);
    tray_.setContextMenu(tray_menu_);
    connect(&tray_, &QSystemTrayIcon::activated, this, &MainFrame::on_tray);
    update_tray_tooltip();
    tray_.show();
}

void MainFrame::on_tray(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        show_and_raise();
}

void MainFrame::update_tray_tooltip() {
    QString tip = windowTitle();
    if (const QString running = runs_.running_lines(); !running.isEmpty())
        tip += QLatin1Char('\n') + running;
    // Cut to 127 characters, however many running lines runs_ gives.
    tray_.setToolTip(tip.left(127));
}

void MainFrame::on_task_state(quint64 task, const TaskStatus& status) {
    if (!view_->lists(task)) return;
    // runs_ returns a notice only for some changes of state; a failed run shows a warning balloon,
    // any other an information balloon.
    const std::optional<RunNotice> notice = runs_.on_state(task, status);
    update_tray_tooltip();
    if (!notice) return;
    tray_.showMessage(notice->title, notice->text,
                      notice->failed ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
    emit run_noticed(*notice);
}

void MainFrame::show_and_raise() {
    // A minimised or hidden window comes back maximised; a visible, normal window keeps its size
    // and is only raised.
    if (isMinimized()) showMaximized();
    if (!isVisible()) showMaximized();
    raise();
    activateWindow();
}

void MainFrame::closeEvent(QCloseEvent* event) {
    // Set only by exit_program, whose close() must go through.
    if (exiting_) {
        event->accept();
        return;
    }
    // Otherwise closing never ends the program: the event is refused and the window only hidden or
    // minimised.
    event->ignore();
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        hide();
        return;
    }
    // Hidden with no tray to bring it back would leave an invisible program.
    showMinimized();
    message_->setText(tr("This desktop has no system tray: the window was minimised instead"));
}

bool MainFrame::handle_command_line(const QStringList& arguments, Reply reply) {
    // While exiting the window is left alone and false tells the caller the line was not taken.
    if (!exiting_ && isVisible()) {
        raise();
        activateWindow();
    }
    if (exiting_) return false;
    // An empty reply becomes a no-op, so every branch below can call it.
    if (!reply) reply = [](const HandOffAnswer&) {};
    const CommandLine line = read_command_line(arguments);
    switch (line.kind) {
        case CommandLine::show:
            show_and_raise();
            break;
        case CommandLine::backup:
            // Asking for a note maps to a null note; otherwise the given note goes with the
            // backup, and the true flag puts a refusal in the status bar, not a dialog.
            backup_path({line.path, line.ask_note ? std::nullopt : std::optional(line.note), true},
                        std::move(reply));
            return true;
        case CommandLine::recover:
            // restore_path returns its answer, which becomes the reply at once.
            reply(dialogs_.restore_path(this, line.path));
            return true;
        case CommandLine::nothing:
            reply(usage_answer());
            return true;
    }
    // Reached by the show case only: exit 0 with no words.
    reply({});
    return true;
}

void MainFrame::backup_path(const OneOffBackup& backup, Reply reply) {
    // A path that path_is_inside finds within the default repository folder is refused with exit 1
    // and the words "PATH: The repository cannot back itself up".
    if (path_is_inside(backup.path, app::qt_text(backup::default_folder()))) {
        const QString refusal = tr("The repository cannot back itself up");
        if (backup.answered)
            message_->setText(refusal);
        else
            dialogs_.message(this, refusal);
        reply({kExitFailed, backup.path + QStringLiteral(": ") + refusal});
        return;
    }
    // The end may come after the window is gone: the view is then skipped, but the reply is still
    // sent.
    QPointer<MainFrame> self(this);
    dialogs_.backup_path(this, backup, [self, path = backup.path, reply](const BackupEnd& end) {
        if (self) self->view_->backup_ended(path, end.record_time);
        reply(end.answer);
    });
}

// Modal; settings are saved only when the dialog is accepted.
void MainFrame::repo_setup() {
    RepoSetupDialog dialog(core_.clean_task(), this);
    // The clean task's element goes with the task file; its period comes
    // from the global settings the dialog wrote.
    if (dialog.exec() == QDialog::Accepted) core_.save_settings();
}

// Applied at once and stored, so stored_look gives it back at the next construction.
void MainFrame::choose_look(int look) {
    apply_look(look);
    store_look(look);
}

void MainFrame::exit_program() {
    // A second exit request, from the tray or a handed-over line, does nothing.
    if (exiting_) return;
    // Set before anything else, so closeEvent accepts the close and handle_command_line refuses
    // new lines while the tasks stop.
    exiting_ = true;
    emit exit_started();
    // The tasks are stopped behind the wait dialog before the tray icon goes and the window
    // closes.
    WaitDialog::run(
        tr("Exiting the application"), [] { CoreBridge::stop_all(); }, this);
    tray_.hide();
    // Accepted by closeEvent because exiting_ is set.
    close();
    QApplication::quit();
}

}  // namespace app
