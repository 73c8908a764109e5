// The task list: rows loaded from the task file, their texts, and removal of
// a task while it runs.
#include <gtest/gtest.h>

#include <QScrollBar>

#include <atomic>
#include <fstream>
#include <optional>

#include "app/core_bridge.h"
#include "app/core_text.h"
#include "app/main_frame.h"
#include "app/task_list_view.h"
#include "src/base/local_time.h"
#include "src/config/task_settings.h"
#include "src/repository/repository.h"
#include "tests/app/app_env.h"
#include "tests/app/stored_backups.h"

namespace {

using backup::Task;
using View = app::TaskListView;

// A backup that runs until it is asked to stop.
class EndlessBackup : public backup::BackupTask {
  public:
    EndlessBackup(const std::string& local, std::atomic<bool>& ended)
        : BackupTask(local, {}, {}), ended_(ended) {}
    void run() override {
        try {
            while (true) {
                check_stop();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        } catch (...) {
            ended_ = true;
            throw;
        }
    }

  private:
    std::atomic<bool>& ended_;
};

class TaskListTest : public ::testing::Test {
  protected:
    QString cell(int row, int column) {
        QTableWidgetItem* item = view.table().item(row, column);
        return item ? item->text() : QString();
    }
    size_t stored_tasks() { return backup::TaskSettings().tasks().size(); }

    app_test::RepoFixture repo;
    app::CoreBridge core;
    View view{core};
};

TEST_F(TaskListTest, RowsFromTheTaskFileShowStateScheduleAndTimes) {
    const int64_t an_hour_ago = backup::now_ticks() - 3600LL * backup::kTicksPerSecond;
    const QString last = app::qt_text(backup::local_time_text(an_hour_ago));
    {
        backup::TaskSettings settings;
        auto add = [&](const char* name, const char* interval, const std::string& last) {
            backup::XmlNode& task = settings.add_task();
            task.set("name", name);
            task.set("interval", interval);
            task.set("last_time", last);
            task.set("local", name);
        };
        add("/data/two-hourly", "fixed 7200", backup::local_time_text(an_hour_ago));
        add("/data/never", "manual", "");
        add("/data/odd", "fixed 12x", "");  // a malformed number loads all the same
        ASSERT_EQ(settings.save(), backup::ok);
    }
    core.host_agent();
    view.start_up();
    ASSERT_EQ(view.row_count(), 3);
    ASSERT_EQ(view.table().columnCount(), 6);
    EXPECT_EQ(view.table().horizontalHeaderItem(View::last_column)->text(), "Last backup");

    EXPECT_EQ(cell(0, View::name_column), "/data/two-hourly");
    EXPECT_EQ(cell(0, View::schedule_column), "Every 7200 seconds");
    EXPECT_EQ(cell(0, View::last_column), last.left(19));
    EXPECT_TRUE(app_test::wait_until([&] { return cell(0, View::state_column) == "Waiting"; }));
    const int64_t next = an_hour_ago + 7200LL * backup::kTicksPerSecond;
    EXPECT_EQ(cell(0, View::next_column), app::qt_text(backup::local_time_text(next)));

    EXPECT_EQ(cell(1, View::name_column), "/data/never");
    EXPECT_EQ(cell(1, View::state_column), "Stopped");
    EXPECT_EQ(cell(1, View::schedule_column), "Manual");
    EXPECT_EQ(cell(1, View::last_column), "");
    EXPECT_EQ(cell(1, View::next_column), "");
    EXPECT_EQ(cell(2, View::name_column), "/data/odd");
}

TEST_F(TaskListTest, TheTableScrollsSidewaysOnlyWhenTheWindowIsNarrowerThanItsColumns) {
    core.host_agent();
    view.add_task(std::make_unique<backup::BackupTask>("/data/a", rtl::U8String(),
                                                       backup::Task::Interval{}));
    view.resize(1280, 400);
    view.show();
    ASSERT_TRUE(app_test::wait_until([&] { return view.isVisible(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.table().horizontalScrollBar()->isVisible()) << "a wide window";
    view.resize(500, 400);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.table().horizontalScrollBar()->isVisible()) << "a narrow one";
}

TEST_F(TaskListTest, RemovingARunningTaskWaitsForItsStopThenRewritesTheTaskFile) {
    core.host_agent();
    view.start_up();
    std::atomic<bool> ended{false};
    view.add_task(std::make_unique<backup::BackupTask>(repo.scratch().path(), rtl::U8String(),
                                                       Task::Interval{}));
    view.add_task(std::make_unique<EndlessBackup>(repo.scratch().path(), ended));
    EXPECT_EQ(stored_tasks(), 2u);
    view.task_at(1).post_run_now();
    ASSERT_TRUE(app_test::wait_until([&] { return cell(1, View::state_column) == "Backing up"; }));

    view.table().selectRow(1);
    ASSERT_EQ(view.selected_rows(), std::vector<int>{1});
    view.remove_selected();
    EXPECT_TRUE(ended);
    EXPECT_EQ(view.row_count(), 1);
    EXPECT_EQ(view.table().rowCount(), 1);
    EXPECT_EQ(stored_tasks(), 1u);
}

// The newest stored record's time of `path`.
QString newest_record(const std::string& path) {
    std::string newest;
    const backup::RepoPtr repo = backup::open_repository("", true);
    repo->for_each_backup(repo->machine(), [&](backup::BackupInfo& info) {
        if (std::string(info.path) == path && std::string(info.time) > newest)
            newest = std::string(info.time);
        return true;
    });
    return QString::fromStdString(newest);
}

TEST_F(TaskListTest, LastBackupIsTheStoredRecordsTimeAtStartAndAfterEachRun) {
    repo.scratch().write("a.txt", "some content");
    const std::string source = repo.scratch().path();
    // Stored an hour ago; the task file says the run ended at another time.
    const std::string stored = app_test::time_ago(3600);
    app_test::StoredBackups().back_up(source, "", stored);  // its scheduler ends before the agent's
    {
        backup::TaskSettings settings;
        backup::XmlNode& task = settings.add_task();
        task.set("name", source);
        task.set("interval", "manual");
        task.set("last_time", app_test::time_ago(3599));
        task.set("local", source);
        ASSERT_EQ(settings.save(), backup::ok);
    }
    core.host_agent();
    view.start_up();
    ASSERT_EQ(view.row_count(), 1);
    EXPECT_EQ(cell(0, View::last_column), QString::fromStdString(stored));

    // Nothing changed: the run stores nothing new, and the newest record stays.
    view.table().selectRow(0);
    view.run_selected();
    ASSERT_TRUE(app_test::wait_until([&] {
        return view.task_at(0).state.load() == Task::Idle &&
               cell(0, View::state_column) == "Stopped";
    }));
    EXPECT_EQ(view.task_at(0).result, 0);
    EXPECT_EQ(cell(0, View::last_column), QString::fromStdString(stored));
    // The task file keeps the run's own time for the schedule.
    EXPECT_NE(backup::TaskSettings().tasks()[0]->get("last_time", ""), "");

    // A change is a new record, shown with its own time, the one Find shows.
    repo.scratch().write("b.txt", "more");
    view.run_selected();
    ASSERT_TRUE(app_test::wait_until([&] {
        return cell(0, View::last_column) != QString::fromStdString(stored) &&
               cell(0, View::state_column) == "Stopped";
    }));
    EXPECT_EQ(cell(0, View::last_column), newest_record(source));
}

TEST(NoteRun, TheRowOfItsPathShowsTheNewBackupOnceItEnds) {
    app_test::RepoFixture repo;
    repo.scratch().write("a.txt", "some content");
    const std::string source = repo.scratch().path();
    app::DesktopDialogs dialogs;
    app::CoreBridge core;
    core.host_agent();
    app::MainFrame frame(core, dialogs);
    frame.task_list().start_up();
    // Hourly: it runs at once, never having run, and then waits.
    frame.task_list().add_task(
        std::make_unique<backup::BackupTask>(source, rtl::U8String(), Task::Interval::every(3600)));
    auto cell = [&](int column) { return frame.task_list().table().item(0, column)->text(); };
    auto last = [&] { return cell(View::last_column); };
    ASSERT_TRUE(app_test::wait_until([&] {
        return frame.task_list().task_at(0).state.load() == Task::Scheduled &&
               cell(View::state_column) == "Waiting";
    }));
    const QString next_before = cell(View::next_column);
    // A later second than the first run's start (Last backup) and its end
    // (which Next counts from), so that both columns must move.
    const QString first_end =
        app::qt_text(backup::local_time_text(frame.task_list().task_at(0).last_time));
    ASSERT_TRUE(app_test::wait_until([&] {
        const QString now = app::qt_text(backup::local_time_text(backup::now_ticks()));
        return now > last() && now > first_end;
    }));
    repo.scratch().write("b.txt", "more");

    std::optional<app::HandOffAnswer> answer;
    ASSERT_TRUE(frame.handle_command_line(
        {"stowbox", "--backup", QString::fromStdString(source), "--note", "before the move"},
        [&](const app::HandOffAnswer& given) { answer = given; }));
    // Handed over, not run inside the call: no later hand-off waits behind it.
    EXPECT_FALSE(answer.has_value());
    ASSERT_TRUE(app_test::wait_until([&] { return answer.has_value(); }, 60));
    EXPECT_EQ(answer->exit_code, 0) << qPrintable(answer->words);
    // The row follows the run's own events, which may reach the window just
    // after the answer does.
    const QString newest = newest_record(source);
    EXPECT_TRUE(app_test::wait_until([&] { return last() == newest; }))
        << qPrintable(last()) << " is not " << qPrintable(newest);
    EXPECT_TRUE(app_test::wait_until([&] { return cell(View::next_column) > next_before; }))
        << qPrintable(next_before) << " -> " << qPrintable(cell(View::next_column)) << ", last "
        << qPrintable(last()) << ", " << qPrintable(cell(View::state_column));
    EXPECT_TRUE(app_test::wait_until([&] { return cell(View::state_column) == "Waiting"; }))
        << qPrintable(cell(View::state_column));
}

// Tasks that `stowbox-cli tasks` adds or removes while the program runs are
// shown or dropped at the bridge's next look, and what the program writes
// (on a task's end, on Exit) keeps the other program's change.
TEST_F(TaskListTest, TheTaskFileChangedByAnotherProgramIsShownAndNeverWrittenOver) {
    core.host_agent();
    view.start_up();
    const std::string added = repo.scratch().file("added");
    {
        backup::TaskSettings file;
        backup::XmlNode& task = file.add_task();
        task.set("name", added);
        task.set("interval", "manual");
        task.set("local", added);
        ASSERT_EQ(file.save(), backup::ok);
    }
    core.save_settings();
    EXPECT_EQ(stored_tasks(), 1u);
    ASSERT_EQ(view.row_count(), 1);
    EXPECT_EQ(cell(0, View::name_column), app::qt_text(added));
    {
        backup::TaskSettings file;
        file.clear_tasks();
        ASSERT_EQ(file.save(), backup::ok);
    }
    core.take_task_file_changes();
    EXPECT_EQ(view.row_count(), 0);
    EXPECT_EQ(view.table().rowCount(), 0);
    core.save_settings();
    EXPECT_EQ(stored_tasks(), 0u);
}

// Removing rows while another program's removal is taken on the way drops
// exactly the rows asked for and the one the other program removed.
TEST_F(TaskListTest, RemovingRowsBesideAnotherProgramsRemovalDropsTheRightOnes) {
    {
        backup::TaskSettings file;
        for (const char* name : {"/data/x", "/data/y", "/data/z"}) {
            backup::XmlNode& task = file.add_task();
            task.set("name", name);
            task.set("interval", "manual");
            task.set("local", name);
        }
        ASSERT_EQ(file.save(), backup::ok);
    }
    core.host_agent();
    view.start_up();
    ASSERT_EQ(view.row_count(), 3);
    {
        backup::TaskSettings file;
        std::vector<backup::XmlNode> kept;
        for (const backup::XmlNode* task : file.tasks())
            if (task->get("local") != "/data/x") kept.push_back(*task);
        file.clear_tasks();
        for (backup::XmlNode& task : kept) file.add_task() = std::move(task);
        ASSERT_EQ(file.save(), backup::ok);
    }
    for (int row : {1, 2})
        view.table().selectionModel()->select(
            view.table().model()->index(row, 0),
            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_EQ(view.selected_rows(), (std::vector<int>{1, 2}));
    view.remove_selected();
    EXPECT_EQ(view.row_count(), 0);
    EXPECT_EQ(view.table().rowCount(), 0);
    EXPECT_EQ(stored_tasks(), 0u);
}

}  // namespace

namespace {

TEST(ExitSequence, StopsARunningTaskBehindTheWaitDialogAndKeepsItInTheTaskFile) {
    app_test::RepoFixture repo;
    app_test::FakeDialogs dialogs;
    app::CoreBridge core;
    core.host_agent();
    app::MainFrame frame(core, dialogs);
    frame.task_list().start_up();
    std::atomic<bool> ended{false};
    frame.task_list().add_task(std::make_unique<EndlessBackup>(repo.scratch().path(), ended));
    frame.task_list().task_at(0).post_run_now();
    ASSERT_TRUE(app_test::wait_until(
        [&] { return frame.task_list().task_at(0).state.load() == Task::Running; }));

    // The tray's tooltip follows the task's events too.
    const QString running = "Stowbox\nBacking up " + QString::fromStdString(repo.scratch().path());
    EXPECT_TRUE(app_test::wait_until([&] { return frame.tray().toolTip() == running; }));

    frame.exit_program();
    EXPECT_TRUE(ended);
    EXPECT_EQ(frame.task_list().task_at(0).state.load(), Task::Idle);
    backup::TaskSettings settings;
    const auto stored = settings.tasks();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->get("local"), repo.scratch().path());
    EXPECT_EQ(stored[0]->get("last_time", "never"), "never");  // a stopped run keeps it
}

}  // namespace

namespace {

// A settings file that does not parse is said in the status bar at start,
// and left as it is.
TEST(StartWarning, ADamagedSettingsFileIsSaidInTheStatusBarAndKept) {
    app_test::RepoFixture repo;
    app_test::FakeDialogs dialogs;
    const std::string path = backup::settings_path("task.xml");
    const std::string damaged = "<tasks><task><local>/a</local></tesk></tasks>";
    {
        std::ofstream(path, std::ios::binary) << damaged;
        app::CoreBridge core;
        app::MainFrame frame(core, dialogs);
        core.host_agent();
        frame.task_list().start_up();
        EXPECT_TRUE(app_test::wait_until([&] {
            return frame.status_text().contains("task.xml is damaged (Start-end tags");
        })) << frame.status_text().toStdString();
        frame.exit_program();
    }
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
}

}  // namespace
