// The main window's hand-offs, closing and exit, the single instance, the
// wait dialog and the repository settings dialog.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/agent_busy.h"
#include "app/app_look.h"
#include "app/autostart.h"
#include "app/command_line.h"
#include "app/core_bridge.h"
#include "app/core_text.h"
#include "app/lock_notices.h"
#include "app/main_frame.h"
#include "app/quit_signals.h"
#include "app/repo_setup_dialog.h"
#include "app/single_instance.h"
#include "app/wait_dialog.h"
#include "src/config/global_settings.h"
#include "src/config/installation_identity.h"
#include "src/config/repo_settings.h"
#include "src/repository/repository.h"
#include "src/platform/vos_posix.h"
#include "src/task/clean_settings.h"
#include "tests/app/app_env.h"

namespace {

// Each test gets a fresh repository fixture, fake dialogs, a core and a main frame built on the
// last two, so they are declared before it.
class ShellTest : public ::testing::Test {
  protected:
    void SetUp() override { core.host_agent(); }

    app_test::RepoFixture repo;
    app_test::FakeDialogs dialogs;
    app::CoreBridge core;
    app::MainFrame frame{core, dialogs};
    const QString repo_folder = QString::fromStdString(repo.folder());
    // The repository URL in the settings before the test, to show later that the dialog stores a
    // new one only on OK.
    const std::string repo_url_before = backup::RepoSettings().repo_url();
};

TEST(CommandLine, BackupTakesItsNoteAnywhereAndAsksOnlyForABareNote) {
    using app::CommandLine;
    const struct {
        QStringList arguments;
        CommandLine::Kind kind;
        QString path, note;
        bool ask;
    } cases[] = {
        {{"stowbox"}, CommandLine::show, "", "", false},
        {{"stowbox", "--backup", "/d"}, CommandLine::backup, "/d", "", false},
        {{"stowbox", "--backup", "/d", "--note", "before the move"},
         CommandLine::backup,
         "/d",
         "before the move",
         false},
        {{"stowbox", "--note=x y", "--backup", "/d"}, CommandLine::backup, "/d", "x y", false},
        {{"stowbox", "--backup", "/d", "--note"}, CommandLine::backup, "/d", "", true},
        {{"stowbox", "--note", "--backup", "/d"}, CommandLine::backup, "/d", "", true},
        {{"stowbox", "--recover", "/d"}, CommandLine::recover, "/d", "", false},
        {{"stowbox", "--backup"}, CommandLine::nothing, "", "", false},
        {{"stowbox", "--backup", "--note", "x"}, CommandLine::nothing, "", "", false},
        {{"stowbox", "--backup", "/d", "/e"}, CommandLine::nothing, "", "", false},
        {{"stowbox", "--backup", "/d", "--note", "a", "--note", "b"},
         CommandLine::nothing,
         "",
         "",
         false},
        {{"stowbox", "--unknown", "/a"}, CommandLine::nothing, "", "", false},
    };
    // A bare --note, anywhere, only sets ask_note; --note with a value or --note=value gives the
    // note; a missing path, two paths, two notes or an unknown option all give nothing.
    for (const auto& c : cases) {
        const CommandLine line = app::read_command_line(c.arguments);
        const QString shown = c.arguments.join(' ');
        EXPECT_EQ(line.kind, c.kind) << qPrintable(shown);
        EXPECT_EQ(line.path, c.path) << qPrintable(shown);
        EXPECT_EQ(line.note, c.note) << qPrintable(shown);
        EXPECT_EQ(line.ask_note, c.ask) << qPrintable(shown);
    }
    // Made absolute by the caller, whose folder the running program does not share.
    EXPECT_EQ(app::with_absolute_paths({"stowbox", "--backup", "docs", "--note", "n"}),
              (QStringList{"stowbox", "--backup", QDir::currentPath() + "/docs", "--note", "n"}));
}

// Every hand-off is answered once: at once, or when its backup ends.
struct Replies {
    // Each hand-off gets a callback appending its answer and capturing this, so the Replies object
    // must outlive every answer.
    app::MainFrame::Reply reply() {
        return [this](const app::HandOffAnswer& answer) { answers.push_back(answer); };
    }
    std::vector<app::HandOffAnswer> answers;
};

TEST_F(ShellTest, HandOffShowsBacksUpRestoresOrAnswersAUsageError) {
    Replies replies;
    EXPECT_FALSE(frame.isVisible());
    // A bare path list and an unknown option are usage errors: exit code 2 with the usage text,
    // answered at once, with no dialog and no window.
    EXPECT_TRUE(frame.handle_command_line({"stowbox", "/a", "/b"}, replies.reply()));
    EXPECT_TRUE(frame.handle_command_line({"stowbox", "--unknown", "/a"}, replies.reply()));
    ASSERT_EQ(replies.answers.size(), 2u);
    for (const app::HandOffAnswer& answer : replies.answers) {
        EXPECT_EQ(answer.exit_code, 2);
        EXPECT_TRUE(answer.words.startsWith("usage: stowbox")) << qPrintable(answer.words);
    }
    EXPECT_FALSE(frame.isVisible());
    EXPECT_TRUE(dialogs.backups.isEmpty());
    EXPECT_TRUE(dialogs.restores.isEmpty());

    // The backup's own answer is the caller's; nothing is asked without a bare --note.
    replies.answers.clear();
    // The fake dialogs end the backup with this answer, which reaches the caller unchanged;
    // clearing it gives the default, exit code 0.
    dialogs.backup_end.answer = {1, "backing up /home/ann/docs failed: gone"};
    EXPECT_TRUE(
        frame.handle_command_line({"stowbox", "--backup", "/home/ann/docs"}, replies.reply()));
    dialogs.backup_end.answer = {};
    EXPECT_TRUE(frame.handle_command_line({"stowbox", "--backup", "/home/ann/docs", "--note", "n"},
                                          replies.reply()));
    EXPECT_TRUE(frame.handle_command_line({"stowbox", "--backup", "/home/ann/docs", "--note"},
                                          replies.reply()));
    EXPECT_EQ(dialogs.backups, QStringList(3, "/home/ann/docs"));
    // Only the bare --note made the fake ask, recorded as <asked>.
    EXPECT_EQ(dialogs.notes, (QStringList{"", "n", "<asked>"}));
    ASSERT_EQ(replies.answers.size(), 3u);
    EXPECT_EQ(replies.answers[0].exit_code, 1);
    EXPECT_EQ(replies.answers[0].words, "backing up /home/ann/docs failed: gone");
    EXPECT_EQ(replies.answers[1].exit_code, 0);
    EXPECT_FALSE(frame.isVisible());

    // A restore answers with its own outcome too.
    replies.answers.clear();
    dialogs.restore_end = {1, "restoring /home/ann/docs failed: no room"};
    EXPECT_TRUE(
        frame.handle_command_line({"stowbox", "--recover", "/home/ann/docs"}, replies.reply()));
    EXPECT_EQ(dialogs.restores, QStringList{"/home/ann/docs"});
    ASSERT_EQ(replies.answers.size(), 1u);
    EXPECT_EQ(replies.answers[0].exit_code, 1);
    EXPECT_EQ(replies.answers[0].words, "restoring /home/ann/docs failed: no room");
    // With no option and no reply callback the window is shown.
    EXPECT_TRUE(frame.handle_command_line({"stowbox"}));
    EXPECT_TRUE(frame.isVisible());
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(ShellTest, BackupInsideTheRepositoryIsRefusedWithoutADialogToClick) {
    Replies replies;
    // The check sees through ./ and ..: the third path names the repository folder itself.
    for (const QString& path : {repo_folder, repo_folder + "/sub", repo_folder + "/./x/.."}) {
        EXPECT_TRUE(frame.handle_command_line({"stowbox", "--backup", path}, replies.reply()));
    }
    EXPECT_TRUE(dialogs.backups.isEmpty());
    EXPECT_TRUE(dialogs.messages.isEmpty());
    ASSERT_EQ(replies.answers.size(), 3u);
    EXPECT_EQ(replies.answers[0].exit_code, 1);
    EXPECT_EQ(replies.answers[0].words, repo_folder + ": The repository cannot back itself up");
    // Refused without a dialog: the answer carries the path and the reason, and the status bar
    // shows the reason.
    EXPECT_EQ(frame.status_text(), "The repository cannot back itself up");
    // A sibling whose name only starts like the repository's is no part of it.
    frame.handle_command_line({"stowbox", "--backup", repo_folder + "-other"});
    EXPECT_EQ(dialogs.backups, QStringList{repo_folder + "-other"});
}

TEST_F(ShellTest, ClosingKeepsTheProgramAndExitRefusesLaterHandOffs) {
    frame.show_and_raise();
    QCloseEvent close;
    QApplication::sendEvent(&frame, &close);
    // The close event is ignored: the program keeps running, hidden to the tray, or minimised
    // where no tray exists.
    EXPECT_FALSE(close.isAccepted());
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        EXPECT_FALSE(frame.isVisible());
    } else {
        EXPECT_TRUE(frame.isMinimized());
        EXPECT_EQ(frame.status_text(),
                  "This desktop has no system tray: the window was minimised instead");
    }
    frame.commands().show_main->trigger();
    EXPECT_TRUE(frame.isVisible());
    EXPECT_FALSE(frame.isMinimized());

    // Once exit has begun, hand-offs are refused with false and start no backup.
    frame.exit_program();
    EXPECT_TRUE(frame.exiting());
    EXPECT_FALSE(frame.handle_command_line({"stowbox", "--backup", "/home/ann"}));
    EXPECT_TRUE(dialogs.backups.isEmpty());
}

TEST(AgentLock, TheProgramNamesTheServiceThatAlreadyRunsAndTheServiceNamesTheProgram) {
    app_test::RepoFixture repo;
    const std::string home = backup::vos::app_data_folder_native();
    {
        // A service lock taken in this same process counts as another holder: host_agent throws
        // AgentBusy naming this process id and the lock's command text, and the core is left not
        // hosting.
        backup::AgentLock service(home, "stowbox-cli run");
        app::CoreBridge core;
        try {
            core.host_agent();
            FAIL() << "a second agent was let in";
        } catch (const backup::AgentBusy& busy) {
            EXPECT_EQ(busy.holder, getpid());
            EXPECT_EQ(app::agent_busy_text(busy),
                      QString("Backups of this installation are already run by process %1 "
                              "(stowbox-cli run). Stop it before starting Stowbox; stowbox-cli "
                              "commands keep working beside it.")
                          .arg(getpid()));
        }
        EXPECT_FALSE(core.hosting());
    }
    app::CoreBridge core;
    core.host_agent();
    // The reverse order: with the program hosting, taking the service lock throws, naming the
    // program's front.
    try {
        backup::AgentLock service(home, "stowbox-cli run");
        FAIL() << "the service was let in beside the program";
    } catch (const backup::AgentBusy& busy) {
        EXPECT_EQ(busy.front, app::CoreBridge::kFront);
        EXPECT_NE(std::string(busy.what()).find("stowbox desktop program"), std::string::npos);
    }
}

TEST(SingleInstance, SecondStartWaitsForTheAnswerAndFailsWhenTheFirstGoesAway) {
    app_test::application();
    using HandOver = app::SingleInstance::HandOver;
    // The name carries this process id so separate test runs do not share one name.
    const QString name = QStringLiteral("stowbox-test-%1").arg(QCoreApplication::applicationPid());
    auto first = std::make_unique<app::SingleInstance>(name);
    // An empty result means this instance claimed the name and is the first.
    ASSERT_FALSE(first->claim({"stowbox"}).has_value());
    QStringList received;
    enum { answer_later, decline, never } mode = answer_later;
    app::SingleInstance::Reply kept;
    // The handler keeps the reply instead of answering, so the second start stays waiting;
    // returning false declines the hand-off.
    first->set_handler([&](const QStringList& arguments, app::SingleInstance::Reply reply) {
        received = arguments;
        if (mode == decline) return false;
        kept = std::move(reply);  // answered when "the backup" ends
        return true;
    });
    // hand_over blocks until it is answered, so each call runs on its own thread; result and
    // answer are captured by reference and must outlive the join.
    auto hand_over = [&](std::optional<HandOver>& result, app::HandOffAnswer& answer) {
        return std::thread([&, name] {
            result = app::SingleInstance::hand_over(name, {"stowbox", "--backup", "/x"}, answer);
        });
    };

    std::optional<HandOver> result;
    app::HandOffAnswer answer;
    std::thread second = hand_over(result, answer);
    // Once the reply is kept, the first instance has received the arguments.
    ASSERT_TRUE(app_test::wait_until([&] { return bool(kept); }));
    EXPECT_EQ(received, (QStringList{"stowbox", "--backup", "/x"}));
    EXPECT_FALSE(result.has_value());  // still waiting for the end
    kept({3, "/x: stored; left out or stored with a warning: 1"});
    EXPECT_TRUE(app_test::wait_until([&] { return result.has_value(); }));
    second.join();
    EXPECT_EQ(result, HandOver::answered);
    EXPECT_EQ(answer.exit_code, 3);
    EXPECT_EQ(answer.words, "/x: stored; left out or stored with a warning: 1");

    mode = decline;  // exiting: the caller tries again later
    result.reset();
    second = hand_over(result, answer);
    EXPECT_TRUE(app_test::wait_until([&] { return result.has_value(); }));
    second.join();
    EXPECT_EQ(result, HandOver::declined);

    // Taken, then the first program goes: the caller fails instead of waiting.
    mode = never;
    kept = nullptr;
    result.reset();
    second = hand_over(result, answer);
    ASSERT_TRUE(app_test::wait_until([&] { return bool(kept); }));
    // Destroying the first instance while a reply is kept ends the caller's wait with lost instead
    // of leaving it blocked.
    first.reset();
    EXPECT_TRUE(app_test::wait_until([&] { return result.has_value(); }));
    second.join();
    EXPECT_EQ(result, HandOver::lost);
    kept({});  // a late answer to a caller that is gone does nothing

    // Nobody listens under another name: nothing is handed over.
    EXPECT_EQ(app::SingleInstance::hand_over(name + "-none", {"stowbox"}, answer),
              HandOver::unreached);
}

TEST(WaitDialog, RunsTheFunctionOnItsOwnThreadWhileEventsGoOn) {
    app_test::application();
    std::thread::id worker;
    std::mutex mutex;
    std::condition_variable fired;
    bool timer_fired = false;
    // The timer fires only through the GUI thread's event loop, so its firing while the function
    // still waits shows that events were processed during run.
    QTimer::singleShot(10, [&] {
        std::lock_guard<std::mutex> lock(mutex);
        timer_fired = true;
        fired.notify_all();
    });
    bool finished = false;
    bool fired_meanwhile = false;
    // run returns only after the function ends, so finished is set when checked below.
    app::WaitDialog::run("waiting", [&] {
        worker = std::this_thread::get_id();
        // Ends once the timer fired: events went on while it ran.
        std::unique_lock<std::mutex> lock(mutex);
        // Waits at most 60 seconds for the flag, under the mutex the timer's callback also takes.
        fired_meanwhile =
            fired.wait_for(lock, std::chrono::seconds(60), [&] { return timer_fired; });
        finished = true;
    });
    EXPECT_TRUE(finished);
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_TRUE(fired_meanwhile) << "no events while the function ran";
}

TEST_F(ShellTest, RepositorySettingsStoreThePolicyAndRetimeTheCleanTask) {
    // Gives the running clean task keep rules other than the defaults, to show the dialog leaves
    // them alone.
    backup::CleanPolicy running = core.clean_task().policy->get();
    running.keep = {2, 7, 0, 12};
    core.clean_task().policy->set(running);
    app::RepoSetupDialog dialog(core.clean_task(), &frame);
    // This installation is not the administering one ("0").
    EXPECT_FALSE(dialog.months_edit().isEnabled());
    EXPECT_FALSE(dialog.radio(1).isEnabled());
    EXPECT_TRUE(dialog.radio(1).isChecked());  // the default week
    // Disabled fields can still be set from code, and accept stores what they hold.
    dialog.months_edit().setValue(5);
    dialog.radio(2).setChecked(true);  // every day
    dialog.accept();
    const backup::GlobalSettings global;
    EXPECT_EQ(global.expire_months(), 5u);
    // The daily choice is stored as 86400 seconds, both in the global settings and in the clean
    // task's policy.
    EXPECT_EQ(global.interval(), 86400u);
    EXPECT_EQ(core.clean_task().policy->get().interval, 86400u);
    EXPECT_EQ(core.clean_task().policy->get().keep, (backup::KeepRules{2, 7, 0, 12}))
        << "the dialog does not edit the keep rules, so it keeps the running ones";
    // The task's own schedule follows later, hence the wait.
    EXPECT_TRUE(app_test::wait_until(
        [&] { return core.clean_task().interval == backup::Task::Interval::every(86400); }));
}

TEST_F(ShellTest, RepositorySettingsSayWhyThePolicyIsGreyedAndChangeOnlyTheRepositoryInUse) {
    app::RepoSetupDialog dialog(core.clean_task(), &frame);
    EXPECT_FALSE(dialog.months_edit().isEnabled());
    EXPECT_FALSE(dialog.policy_note().isHidden()) << "the reason is beside the greyed fields";
    // The note names this installation's machine identity.
    EXPECT_TRUE(dialog.policy_note().text().contains(
        app::qt_text(backup::installation_identity().machine)));
    EXPECT_TRUE(dialog.location().isReadOnly()) << "typing a path would move nothing";
    EXPECT_EQ(dialog.location().text(), repo_folder);

    int asked = 0;
    std::optional<app::RepoSetupDialog::Choice> answer;  // declined first
    // The repository chooser is replaced by one returning answer; an empty optional means the
    // choice was cancelled and the location stays.
    dialog.choose_repository = [&](QWidget*) {
        ++asked;
        return answer;
    };
    dialog.change_button().click();
    EXPECT_EQ(dialog.location().text(), repo_folder);
    const QString other = QString::fromStdString(repo.scratch().file("other"));
    answer = app::RepoSetupDialog::Choice{"file://" + other, {}};
    dialog.change_button().click();
    EXPECT_EQ(asked, 2);
    // The shown location starts with the chosen folder and may carry more after it.
    EXPECT_TRUE(dialog.location().text().startsWith(other)) << dialog.location().text().toStdString();
    EXPECT_EQ(backup::RepoSettings().repo_url(), repo_url_before) << "stored only on OK";
    dialog.accept();
    EXPECT_EQ(backup::RepoSettings().repo_url(), "file://" + other.toStdString());
    // Accepting stores the new URL, but the folder the running program uses stays the fixture's
    // repository.
    EXPECT_EQ(QString::fromStdString(backup::default_folder()), repo_folder)
        << "the running program keeps its repository";
}

}  // namespace

namespace {

TEST(Autostart, TheMenuWritesAndRemovesTheUsersEntry) {
    app_test::application();
    // Turning it off first gives a known start, whatever an earlier run left.
    ASSERT_TRUE(app::set_autostart(false));
    EXPECT_FALSE(app::autostart_enabled());
    ASSERT_TRUE(app::set_autostart(true));
    EXPECT_TRUE(app::autostart_enabled());
    // The entry is a desktop file in the autostart folder under XDG_CONFIG_HOME.
    EXPECT_EQ(app::autostart_entry_path(),
              qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart/stowbox.desktop");
    QFile entry(app::autostart_entry_path());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    // Exec names the running application's file, here the test binary.
    EXPECT_TRUE(text.contains("\nExec=" + QCoreApplication::applicationFilePath() + "\n"));
    ASSERT_TRUE(app::set_autostart(false));
    EXPECT_FALSE(QFile::exists(app::autostart_entry_path()));
}

}  // namespace

namespace {

TEST_F(ShellTest, CommandsFollowTheSelection) {
    for (const char* folder : {"/data/a", "/data/b"})
        frame.task_list().add_task(std::make_unique<backup::BackupTask>(folder, rtl::U8String(),
                                                                        backup::Task::Interval{}));
    app::Commands& c = frame.commands();
    const struct {
        std::vector<int> rows;
        bool remove, backup_now, recover_now;  // with a note as the restore
    } cases[] = {
        {{}, false, false, false},
        {{1}, true, true, true},
        {{0, 1}, true, true, false},
    };
    // No selection enables none of the three; one row enables all; two rows allow remove and back
    // up now but not restore or backup with a note, which work on one task; backup_with_note
    // follows recover_now's flag.
    for (const auto& step : cases) {
        frame.task_list().table().clearSelection();
        for (int row : step.rows)
            frame.task_list().table().selectionModel()->select(
                frame.task_list().table().model()->index(row, 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        EXPECT_EQ(c.remove->isEnabled(), step.remove) << step.rows.size();
        EXPECT_EQ(c.backup_now->isEnabled(), step.backup_now) << step.rows.size();
        EXPECT_EQ(c.recover_now->isEnabled(), step.recover_now) << step.rows.size();
        EXPECT_EQ(c.backup_with_note->isEnabled(), step.recover_now) << step.rows.size();
    }
    EXPECT_TRUE(c.repo_setup->isEnabled());
    EXPECT_TRUE(c.repo_browse->isEnabled());
    c.recover_now->trigger();  // two rows are selected: nothing opens
    c.backup_with_note->trigger();
    EXPECT_TRUE(dialogs.restores.isEmpty());
    EXPECT_TRUE(dialogs.backups.isEmpty());

    frame.task_list().table().clearSelection();
    frame.task_list().table().selectRow(1);
    // With one row selected the note backup goes to that row's folder.
    c.backup_with_note->trigger();
    EXPECT_EQ(dialogs.backups, QStringList{"/data/b"});
}

TEST_F(ShellTest, EveryBarIconIsDrawnAtTheBarsSizeSoTheCaptionsLineUp) {
    app::Commands& c = frame.commands();
    // Every toolbar action's icon gives a pixmap of exactly the bar's square size.
    for (QAction* action : {c.new_backup, c.remove, c.backup_now, c.backup_with_note,
                            c.recover_now, c.repo_setup, c.repo_browse, c.search, c.about})
        EXPECT_EQ(action->icon().pixmap(QSize(app::kBarIconSize, app::kBarIconSize)).size(),
                  QSize(app::kBarIconSize, app::kBarIconSize))
            << action->text().toStdString();
}

TEST_F(ShellTest, DeleteAsksFirstAndKeepsTheTasksOnNo) {
    for (const char* folder : {"/data/a", "/data/b", "/data/c"})
        frame.task_list().add_task(std::make_unique<backup::BackupTask>(folder, rtl::U8String(),
                                                                        backup::Task::Interval{}));
    QTableWidget& table = frame.task_list().table();
    table.selectRow(1);
    // The fake confirm answers no: nothing is removed, and the question names the selected task.
    dialogs.confirm_answer = false;
    frame.commands().remove->trigger();
    EXPECT_EQ(frame.task_list().row_count(), 3) << "answered no";
    ASSERT_EQ(dialogs.questions.size(), 1);
    EXPECT_TRUE(dialogs.questions[0].contains("/data/b")) << dialogs.questions[0].toStdString();

    dialogs.confirm_answer = true;
    // Adds row 2 to the selection of row 1; with two tasks the question gives their count instead
    // of a name.
    table.selectionModel()->select(table.model()->index(2, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    frame.commands().remove->trigger();
    ASSERT_EQ(dialogs.questions.size(), 2);
    EXPECT_TRUE(dialogs.questions[1].contains("2 backup tasks")) << dialogs.questions[1].toStdString();
    ASSERT_EQ(frame.task_list().row_count(), 1);
    EXPECT_EQ(app::qt_text(frame.task_list().task_at(0).local), "/data/a");
}

TEST(LockNotices, ReadingWithoutTheLockIsSaidOncePerFolderOnTheGuiThread) {
    app_test::application();
    QStringList said;
    std::vector<bool> on_gui_thread;
    {
        // The notices object installs a lock policy on construction that allows reading a shared
        // folder and reports unlocked folders; its destructor puts the earlier policy back.
        app::LockNotices notices(true);
        EXPECT_TRUE(backup::folder_lock_policy().allow_shared_folder);
        QObject::connect(&notices, &app::LockNotices::notice, [&](const QString& text) {
            said << text;
            on_gui_thread.push_back(QThread::currentThread() == qApp->thread());
        });
        // The folders are reported from another thread, one of them twice; each notice reaches the
        // handler on the GUI thread, once per folder.
        std::thread opener([] {
            const backup::FolderLockPolicy policy = backup::folder_lock_policy();
            for (const char* folder : {"/media/cd/repo", "/media/cd/repo", "/mnt/ro"})
                policy.on_unlocked(folder);
        });
        opener.join();
        EXPECT_TRUE(app_test::wait_until([&] { return said.size() == 2; }));
        // Runs pending events once more, so a late duplicate notice, if queued, would show in the
        // check below.
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(said, (QStringList{"/media/cd/repo cannot be written: reading it without the "
                                 "repository lock",
                                 "/mnt/ro cannot be written: reading it without the repository "
                                 "lock"}));
    EXPECT_EQ(on_gui_thread, (std::vector<bool>{true, true}));
    EXPECT_FALSE(backup::folder_lock_policy().on_unlocked) << "the earlier policy is back";
}

TEST(ApplicationLook, StoredValuesOutsideTheLooksMeanTheDefault) {
    app_test::application();
    const struct {
        int stored, used;
    } cases[] = {{215, 215}, {219, 219}, {205, 205}, {210, 210}, {211, 215}, {0, 215}, {-1, 215}};
    for (const auto& c : cases) {
        // Written straight into the settings, as an earlier run would have left them.
        QSettings().setValue("ApplicationLook", c.stored);
        EXPECT_EQ(app::stored_look(), c.used) << c.stored;
    }
    app::store_look(216);
    EXPECT_EQ(QSettings().value("ApplicationLook").toInt(), 216);
    app::apply_look(216);
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 128);  // black
    // Applying 215 gives a light window again.
    app::apply_look(215);
    EXPECT_GT(QApplication::palette().color(QPalette::Window).lightness(), 128);
}

}  // namespace

namespace {

TEST(QuitSignals, SigtermBecomesAQuitRequestOnTheGuiThread) {
    app_test::application();
    int requests = 0;
    {
        // Constructing QuitSignals installs a SIGTERM handler; the signal then arrives as
        // quit_requested through the event loop.
        app::QuitSignals quit;
        QObject::connect(&quit, &app::QuitSignals::quit_requested, [&] { ++requests; });
        raise(SIGTERM);  // the process lives on: the handler only writes a byte
        EXPECT_TRUE(app_test::wait_until([&] { return requests == 1; }));
    }
    // After the object is destroyed, SIGTERM's handler is the default again.
    struct sigaction now {};
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
