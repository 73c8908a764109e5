// What the desktop tells about backup runs: the notification of a finished
// and of a failed run, and the tray tooltip's speed and time left.
#include "app/run_notices.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QTranslator>
#include <filesystem>

#include "app/core_bridge.h"
#include "app/main_frame.h"
#include "src/base/status.h"
#include "src/task/task.h"
#include "tests/app/app_env.h"

namespace {

using backup::Task;

TEST(RunNotices, TextsOfEndedRuns) {
    app_test::application();
    app::TaskStatus status;
    // An idle task whose result is left at its default counts as finished; the notice carries the
    // task's name.
    status.state = Task::Idle;
    status.name = "/home/ann/docs";

    const auto finished = app::run_notice(status);
    ASSERT_TRUE(finished);
    EXPECT_FALSE(finished->failed);
    EXPECT_EQ(finished->title, "Backup finished");
    EXPECT_EQ(finished->text, "/home/ann/docs is backed up.");

    status.result = backup::os_error;
    status.failure = "cannot read /home/ann/docs/a: permission denied";
    const auto failed = app::run_notice(status);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->failed);
    EXPECT_EQ(failed->title, "Backup failed");
    // A failure's text is the task name, the reason given, and the result code's number in
    // parentheses.
    EXPECT_EQ(failed->text,
              "The backup of /home/ann/docs failed: cannot read /home/ann/docs/a: permission "
              "denied (16)");

    status.failure.clear();  // no reason given: the result code's own words
    const auto unexplained = app::run_notice(status);
    ASSERT_TRUE(unexplained);
    EXPECT_TRUE(unexplained->text.startsWith("The backup of /home/ann/docs failed: "));
    EXPECT_TRUE(unexplained->text.endsWith(" (16)"));
    // Longer than the frame with nothing between, so the code's own words are not empty.
    EXPECT_GT(unexplained->text.size(),
              QString("The backup of /home/ann/docs failed:  (16)").size());

    status.result = backup::stopped;  // the user stopped it: nothing to tell
    EXPECT_FALSE(app::run_notice(status));
}

TEST(RunNotices, ChineseTextsComeFromTheTranslation) {
    app_test::application();
    QTranslator chinese;
    // Loads the Chinese translation from the :/i18n resources by prefix and separator; both texts
    // are built while it is installed, and it is removed before any assertion so a failure cannot
    // leave it for later tests.
    ASSERT_TRUE(chinese.load(QLocale(QLocale::Chinese, QLocale::China), "stowbox", "_", ":/i18n"));
    QCoreApplication::installTranslator(&chinese);
    app::TaskStatus status;
    status.name = "/home/ann/docs";
    const auto finished = app::run_notice(status);
    // 1 MiB of 3 read in one second: 1 MiB/s, with 2 MiB, so 2 seconds, left.
    const QString speed = app::speed_text(1 << 20, 3 << 20, 1);
    QCoreApplication::removeTranslator(&chinese);
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->title, "备份完成");
    EXPECT_EQ(finished->text, "/home/ann/docs 已备份。");
    EXPECT_EQ(speed, "1.00M/秒, 还剩 2 秒");
}

TEST(RunNotices, SpeedAndTimeLeft) {
    app_test::application();
    constexpr uint64_t MiB = 1 << 20;
    const struct {
        uint64_t done, total;
        double seconds;
        const char* text;
    } cases[] = {
        {0, 100 * MiB, 3, ""},  // nothing read yet
        {10 * MiB, 30 * MiB, 2, "5.00M/s, 4 s left"},
        {10 * MiB, 10 * MiB, 2, "5.00M/s"},  // all read: no time left to tell
        {60 * MiB, 0, 60, "1.00M/s"},        // the total is not counted yet
        {MiB, 121 * MiB, 1, "1.00M/s, 2 min left"},
        {MiB, 3901 * MiB, 1, "1.00M/s, 1 h 5 min left"},
    };
    // Worked through: 10 MiB in 2 s is 5 MiB/s, and 20 MiB left takes 4 s; in the last two cases
    // 120 MiB and 3900 MiB left at 1 MiB/s make 120 s and 3900 s, shown as 2 min and 1 h 5 min.
    for (const auto& c : cases)
        EXPECT_EQ(app::speed_text(c.done, c.total, c.seconds), c.text)
            << c.done << "/" << c.total << " in " << c.seconds;
}

TEST(RunNotices, TheTooltipTellsSpeedAndTimeLeftOnlyOnceTheRateIsSteady) {
    app_test::application();
    constexpr uint64_t MiB = 1 << 20;
    int64_t now = 70000;
    // The watch reads the time in milliseconds from this function, so the test moves the clock
    // through now.
    app::RunWatch watch([&] { return now; });
    app::TaskStatus status;
    status.state = Task::Running;
    status.name = "/data";
    watch.on_state(7, status);
    // Sets the clock to ms past the start, feeds task 7 one byte count and returns the tooltip
    // text.
    const auto line_at = [&](int64_t ms, uint64_t done, uint64_t total) {
        now = 70000 + ms;
        watch.on_bytes(7, done, total);
        return watch.running_lines().toStdString();
    };
    // A start's first figures would promise days: nothing is said of them.
    EXPECT_EQ(line_at(0, 2048, 600 * 1024 * MiB), "Backing up /data");
    EXPECT_EQ(line_at(1000, 4096, 600 * 1024 * MiB), "Backing up /data");
    // From the first sample at 2048 bytes, 20 MiB more in 10 s is 2 MiB/s, and the 10 MiB less
    // 2048 bytes left round to 5 s.
    EXPECT_EQ(line_at(10000, 2048 + 20 * MiB, 30 * MiB), "Backing up /data: 2.00M/s, 5 s left")
        << "measured from the first sample, not from the run's start";
    // 30 MiB in 12 s is 2.5 MiB/s; done has reached the total, so no time left is told.
    EXPECT_EQ(line_at(12000, 2048 + 30 * MiB, 30 * MiB), "Backing up /data: 2.50M/s");

    app::RateEstimate two;  // two samples are not yet a steady rate, however far apart
    two.add(0, 0);
    two.add(60000, 60 * MiB);
    EXPECT_FALSE(two.rate());
    // The third sample gives the rate: 61 MiB over 61 s from the first sample, exactly 1 MiB/s.
    two.add(61000, 61 * MiB);
    ASSERT_TRUE(two.rate());
    EXPECT_EQ(*two.rate(), static_cast<double>(MiB));

    app::RateEstimate slow;  // a rate that is steady but nothing moves says nothing
    for (int64_t ms : {0, 3000, 6000}) slow.add(ms, 100);
    ASSERT_TRUE(slow.rate());
    EXPECT_EQ(*slow.rate(), 0.0);
    EXPECT_EQ(app::rate_text(0.0, 10), "");
}

class RunNoticeFrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The frame hosts the agent and starts its task list before any task is added; every
        // notice the frame raises is collected.
        core.host_agent();
        frame.task_list().start_up();
        QObject::connect(&frame, &app::MainFrame::run_noticed,
                         [this](const app::RunNotice& notice) { notices.push_back(notice); });
    }

    // Adds a manual backup task of `folder`, runs it and returns the notice
    // its end raised.
    app::RunNotice run_backup_of(const std::string& folder) {
        // Adds a manual task at the end and runs that last row now, then waits for a notice beyond
        // those already seen. On timeout it returns an empty notice, so the caller's checks fail
        // instead of reading past the vector.
        frame.task_list().add_task(
            std::make_unique<backup::BackupTask>(folder, rtl::U8String(), Task::Interval{}));
        const size_t before = notices.size();
        frame.task_list().task_at(frame.task_list().row_count() - 1).post_run_now();
        EXPECT_TRUE(app_test::wait_until([&] { return notices.size() > before; }));
        return notices.size() > before ? notices.back() : app::RunNotice{};
    }

    app_test::RepoFixture repo;
    app_test::FakeDialogs dialogs;
    app::CoreBridge core;
    app::MainFrame frame{core, dialogs};
    std::vector<app::RunNotice> notices;
};

TEST_F(RunNoticeFrameTest, AFinishedAndAFailedRunRaiseANotice) {
    repo.scratch().write("a.txt", "some content");
    const app::RunNotice finished = run_backup_of(repo.scratch().path());
    EXPECT_FALSE(finished.failed);
    EXPECT_EQ(finished.text, QString::fromStdString(repo.scratch().path()) + " is backed up.");

    // A folder that does not exist makes the run fail.
    const std::string missing = repo.scratch().path() + "/gone";
    const app::RunNotice failed = run_backup_of(missing);
    EXPECT_TRUE(failed.failed);
    EXPECT_TRUE(
        failed.text.startsWith("The backup of " + QString::fromStdString(missing) + " failed: "))
        << failed.text.toStdString();
    EXPECT_EQ(notices.size(), 2u);  // the clean task's runs raise none
}

}  // namespace
