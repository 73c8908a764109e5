// The progress dialog: its figures, the stop question, and what a failed
// run says; driven by a task whose run the test steers.
#include "app/progress_dialog.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <condition_variable>
#include <mutex>

#include "app/progress_figures.h"
#include "src/base/exception.h"
#include "src/task/scheduler.h"
#include "tests/app/app_env.h"

namespace {

// Times show hours without a limit, so 100 hours reads 100:00:00.
TEST(ProgressFigures, TimesPositionsAndSizes) {
    EXPECT_EQ(app::clock_text(0), "00:00:00");
    EXPECT_EQ(app::clock_text(3661), "01:01:01");
    EXPECT_EQ(app::clock_text(100 * 3600), "100:00:00");

    // Remaining time is elapsed × (total − done) / done, and position is done/total in
    // ten-thousandths. For example, 250 of 1000 done in 10 s gives 10 × 750 / 250 = 30 s left and
    // a position of 2500. In the last case, 2^20 × 1023 = 1072693248 s, which is 297970 h 20 min
    // 48 s, and 2^40/2^50 × 10000 = 9.76 gives 9. The products there, such as 2^20 × 2^50, go
    // beyond 64 bits, so the figures must be reached without forming them.
    const struct {
        uint64_t total, done, elapsed;
        const char* remaining;
        int position;
    } cases[] = {
        {0, 0, 5, "--:--:--", 0},           // nothing to do
        {1000, 0, 5, "--:--:--", 0},        // nothing done yet
        {1000, 250, 10, "00:00:30", 2500},  // a quarter in 10 s: 30 s left
        {1536, 768, 3600, "01:00:00", 5000},
        {100, 200, 10, "00:00:00", 10000},  // more done than counted: the total grows
        // No overflow for a large total after a long run.
        {uint64_t{1} << 50, uint64_t{1} << 40, uint64_t{1} << 20, "297970:20:48", 9},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::remaining_text(c.total, c.done, c.elapsed), c.remaining) << c.done;
        EXPECT_EQ(app::progress_position(c.total, c.done), c.position) << c.done;
    }

    // 999 stays in bytes, while 1023 already shows as 1.00K (1023/1024 rounded to two decimals);
    // 1572864 is 1.50M.
    EXPECT_EQ(app::bytes_text(999, 1023), "999B / 1.00K");
    EXPECT_EQ(app::bytes_text(1536, 1572864), "1.50K / 1.50M");
    // 3 MiB in 2 s is 1.50M/s; zero seconds gives empty text rather than a division by zero.
    EXPECT_EQ(app::speed_text(3 * 1048576, 2), "1.50M/s");
    EXPECT_EQ(app::speed_text(100, 0), "");
}

// Counts, reports an item in work, then waits until the test lets it end
// with a result, or until it is stopped.
class ScriptedTask : public backup::Task {
  public:
    ScriptedTask(uint64_t total_bytes, uint64_t done_bytes)
        : Task("scripted", {}), total_(total_bytes), done_(done_bytes) {}

    // Called from the GUI thread while run() waits on the worker thread; the mutex guards
    // `outcome_` and `released_`.
    void finish_with(backup::Status result) {
        std::lock_guard lock(mutex_);
        outcome_ = result;
        released_ = true;
        wake_.notify_all();
    }

    // Counts 3 items totalling `total_` bytes, then 1 item of `done_` bytes done, so the dialog
    // shows "1 / 3"; notify() names the item in work.
    void run() override {
        add_total(3, total_);
        set_phase(processing);
        add_done(1, done_);
        notify("/data/a.txt", true);
        std::unique_lock lock(mutex_);
        // wait_for() wakes every 10 ms even without a notify, so check_stop() can end the run once
        // the dialog stops the task. While it waits, the lock is released, so finish_with() can
        // take it.
        while (!released_) {
            wake_.wait_for(lock, std::chrono::milliseconds(10));
            check_stop();
        }
        // A failure leaves by exception, carrying the text the dialog is expected to show under
        // its own report line.
        if (outcome_ != backup::ok) throw Explained(outcome_.code());
    }

  private:
    struct Explained : backup::Exception {
        explicit Explained(backup::StatusCode code)
            : Exception(backup::Status(code, 0, "the disk is gone"), __FILE__, __LINE__) {}
    };

    uint64_t total_, done_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool released_ = false;
    backup::Status outcome_ = backup::ok;
};

class ProgressDialogTest : public ::testing::Test {
  protected:
    void open(uint64_t total, uint64_t done) {
        app_test::application();
        auto owned = std::make_unique<ScriptedTask>(total, done);
        task = owned.get();
        dialog = std::make_unique<app::ProgressDialog>("Backing up - /data", std::move(owned));
        // confirm and report stand in for message boxes; `answer` is read when the question is
        // asked, so a test can change it between two questions.
        dialog->confirm = [this](const QString& text, const QString&) {
            questions << text;
            return answer;
        };
        dialog->report = [this](const QString& text, const QString&) { reports << text; };
    }
    // Runs the dialog with `steps` inside its loop; the run's result.
    int32_t run(std::function<void()> steps) {
        // A zero-delay timer starts `steps` only after run() has entered its event loop.
        QTimer::singleShot(0, std::move(steps));
        QTimer watchdog;  // a failed step must not leave the run waiting
        watchdog.setSingleShot(true);
        // If a step fails before releasing the task, this lets the run end after 30 seconds
        // instead of waiting forever.
        QObject::connect(&watchdog, &QTimer::timeout, [this] { task->finish_with(backup::ok); });
        watchdog.start(30000);
        return dialog->run();
    }
    bool shows_progress() {
        // The counts come from the worker thread; this waits until the dialog has picked them up.
        return app_test::wait_until([&] { return dialog->counts_shown() == "1 / 3"; });
    }

    // Declared before the dialog, so it is destroyed after the dialog and the task it owns.
    backup::Scheduler scheduler;
    ScriptedTask* task = nullptr;
    std::unique_ptr<app::ProgressDialog> dialog;
    QStringList questions, reports;
    bool answer = false;
};

TEST_F(ProgressDialogTest, ShowsTheFiguresAndSaysWhyAFailedRunFailed) {
    open(1536, 999);
    const int32_t result = run([this] {
        ASSERT_TRUE(shows_progress());
        EXPECT_EQ(dialog->bytes_shown(), "999B / 1.50K");
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(dialog->isModal()) << "the main window stays usable";
        EXPECT_EQ(dialog->parentWidget(), nullptr) << "a window of its own in the taskbar";
        // Releasing the task with a failure ends run(); the result and the report are checked once
        // it has returned.
        task->finish_with(backup::failed);
    });
    EXPECT_EQ(result, backup::failed);
    EXPECT_EQ(reports, QStringList{"Sorry, the task failed!\nthe disk is gone"});
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(ProgressDialogTest, CancelAsksFirstAndNoLeavesTheTaskRunning) {
    open(1536, 999);
    const int32_t result = run([this] {
        ASSERT_TRUE(shows_progress());
        answer = false;
        // The first answer is no: the task keeps running and Cancel stays enabled.
        dialog->cancel_clicked();
        EXPECT_EQ(questions, QStringList{"Do you want to stop the task?"});
        EXPECT_EQ(task->state.load(), backup::Task::Running);
        EXPECT_TRUE(dialog->cancel_enabled());
        answer = true;
        // This time the answer is yes: Cancel is disabled, but the dialog stays open until the
        // worker sees the stop at its next 10 ms check.
        dialog->reject();  // the close box asks the same
        EXPECT_FALSE(dialog->cancel_enabled());
        EXPECT_TRUE(dialog->isVisible()) << "open until the task is idle";
    });
    // Two questions were asked, one for each way of stopping, and a stop brings no failure report.
    EXPECT_EQ(result, backup::stopped);
    EXPECT_EQ(questions.size(), 2);
    EXPECT_TRUE(reports.isEmpty()) << "a stop is no failure";
}

TEST_F(ProgressDialogTest, NothingToDoShowsNoTimeLeftAndAnEmptyBar) {
    // A total of 0 covers the case with nothing to do.
    open(0, 0);
    const int32_t result = run([this] {
        ASSERT_TRUE(shows_progress());
        // Waits until one second has been shown, so the remaining time and the bar are read after
        // at least one timed update.
        ASSERT_TRUE(app_test::wait_until([&] { return dialog->elapsed_shown() == "00:00:01"; }));
        EXPECT_EQ(dialog->remaining_shown(), "--:--:--");
        EXPECT_EQ(dialog->bar_position(), 0);
        task->finish_with(backup::ok);
    });
    EXPECT_EQ(result, backup::ok);
    EXPECT_TRUE(reports.isEmpty());
}

}  // namespace
