#include "src/task/job.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "src/base/exception.h"
#include "src/base/local_time.h"
#include "src/task/scheduler.h"
#include "src/task/task.h"
#include "tests/src/task/recording_listener.h"

namespace backup {
namespace {

using test::RecordingListener;

TEST(JobRun, EveryEndOfAJobIsAStatusWithItsWords) {
    struct Case {
        const char* what;
        Job job;
        StatusCode code;
        std::string words;  // found in the status's message
    };
    const Case cases[] = {
        {"ok", [](JobContext&) { return Status(ok); }, ok, ""},
        {"returned", [](JobContext&) { return Status(disk_full, 0, "/srv/box is full"); },
         disk_full, "/srv/box is full"},
        {"core exception",
         [](JobContext&) -> Status { STOWBOX_THROW_MSG(not_found, 0, "object 0a1b missing"); },
         not_found, "object 0a1b missing"},
        {"foreign exception",
         [](JobContext&) -> Status { throw std::runtime_error("socket closed by peer"); }, failed,
         "socket closed by peer"},
        {"anything else", [](JobContext&) -> Status { throw 7; }, failed, "unknown error"},
    };
    NoProgress quiet;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JobContext context{nullptr, {}, quiet};
        const Status status = run_job(c.job, context);
        EXPECT_EQ(status.code(), c.code);
        EXPECT_NE(status.message().find(c.words), std::string::npos) << status.message();
    }
}

TEST(JobRun, CheckStopThrowsOnlyOnceAStopWasAsked) {
    NoProgress quiet;
    std::stop_source source;
    JobContext context{nullptr, source.get_token(), quiet};
    EXPECT_NO_THROW(context.check_stop());
    source.request_stop();
    EXPECT_TRUE(context.stop_requested());
    EXPECT_EQ(run_job([](JobContext& c) { return c.check_stop(), Status(ok); }, context).code(),
              stopped);
}

// A task built around a job: the job gets the task as its progress sink and
// the run's priority, and the task keeps the job's result with its words.
TEST(JobTask, ATaskRunsItsJobAndKeepsItsResult) {
    Scheduler scheduler;
    Task task("job", Task::Interval{}, [](JobContext& c) {
        c.progress.notify(c.priority == JobPriority::inherited ? "inherited" : "low", true);
        return Status(disk_full, 0, "/srv/box is full");
    });
    task.priority = Task::Priority::inherited;
    RecordingListener listener;
    const auto followed = task.subscribe(listener);
    task.start();
    ASSERT_TRUE(listener.wait_for(Task::Idle));
    ASSERT_EQ(listener.sent_messages().size(), 1u);
    EXPECT_EQ(listener.sent_messages()[0].text, "inherited");
    EXPECT_EQ(task.result, disk_full);
    EXPECT_NE(task.failure.find("/srv/box is full"), std::string::npos);
}

// A stop reaches the job as its token: a job waiting on it wakes at once,
// without polling the task's state.
TEST(JobTask, StopAsksTheRunsStopToken) {
    Scheduler scheduler;
    std::mutex mutex;
    std::condition_variable_any woken;
    Task task("waits", Task::Interval{}, [&](JobContext& c) {
        std::unique_lock<std::mutex> lock(mutex);
        woken.wait(lock, c.stop, [] { return false; });
        return Status(c.stop_requested() ? stopped : failed);
    });
    RecordingListener listener;
    const auto followed = task.subscribe(listener);
    task.start();
    ASSERT_TRUE(listener.wait_for(Task::Running));
    task.post_stop();
    ASSERT_TRUE(listener.wait_for(Task::Idle));
    EXPECT_EQ(task.result, stopped);
    EXPECT_EQ(listener.posted_states(),
              (std::vector<int32_t>{Task::Running, Task::Stopping, Task::Idle}));

    // The next run has a fresh token: the old stop does not end it.
    task.post_run_now();
    ASSERT_TRUE(listener.wait_for(Task::Running, 2));
    EXPECT_FALSE(task.stop_token().stop_requested());
    task.post_stop();
    ASSERT_TRUE(listener.wait_for(Task::Idle, 2));
    EXPECT_EQ(task.result, stopped);
}

// A job that runs until its run is asked to stop.
Job until_stopped() {
    return [](JobContext& c) {
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock<std::mutex> lock(mutex);
        woken.wait(lock, c.stop, [] { return false; });
        return Status(stopped);
    };
}

// Schedulers of their own (one per agent) run beside each other and beside
// the shared one: each stops only its own tasks, and one going away leaves
// the others' tasks running.
TEST(JobTask, SchedulersOfTheirOwnShareNoTasks) {
    Scheduler shared;
    auto first = std::make_unique<Scheduler>(Scheduler::Own{});
    Scheduler second(Scheduler::Own{});
    Task on_shared("shared", Task::Interval{}, until_stopped());
    // A scheduler outlives its tasks.
    auto on_first = std::make_unique<Task>("first", Task::Interval{}, until_stopped());
    Task on_second("second", Task::Interval{}, until_stopped());
    on_first->attach(*first);
    on_second.attach(second);
    EXPECT_EQ(on_first->scheduler(), first.get());
    EXPECT_EQ(on_shared.scheduler(), nullptr);
    RecordingListener shared_heard, first_heard, second_heard;
    const auto shared_followed = on_shared.subscribe(shared_heard);
    auto first_followed = on_first->subscribe(first_heard);
    const auto second_followed = on_second.subscribe(second_heard);
    for (Task* task : {&on_shared, on_first.get(), &on_second}) task->start();
    for (RecordingListener* heard : {&shared_heard, &first_heard, &second_heard})
        ASSERT_TRUE(heard->wait_for(Task::Running));

    first->stop_all();
    EXPECT_EQ(on_first->state.load(), Task::Idle);
    Task::stop_all();  // the shared scheduler's
    EXPECT_EQ(on_shared.state.load(), Task::Idle);
    first_followed.reset();
    on_first.reset();
    first.reset();
    EXPECT_EQ(on_second.state.load(), Task::Running);

    Scheduler third(Scheduler::Own{});
    EXPECT_THROW(on_second.attach(third), std::logic_error) << "a running task changes scheduler";
    second.stop_all();
    EXPECT_EQ(on_second.state.load(), Task::Idle);
    EXPECT_EQ(second_heard.posted_states(),
              (std::vector<int32_t>{Task::Running, Task::Stopping, Task::Idle}));
}

}  // namespace
}  // namespace backup

namespace backup {
namespace {

// A one-off run on the caller's thread: no scheduler runs, the listener hears
// the whole run on this thread, and the schedule is left alone.
TEST(JobRunHere, RunsOnTheCallersThreadWithoutAScheduler) {
    ASSERT_FALSE(Scheduler::running());
    std::thread::id ran_on;
    Task task("here", Task::Interval::every(3600), [&](JobContext& c) {
        ran_on = std::this_thread::get_id();
        c.progress.add_total(2, 20);
        c.progress.notify("half", true);
        return Status(ok);
    });
    RecordingListener listener;
    const auto followed = task.subscribe(listener);
    const int64_t before = now_ticks();
    EXPECT_EQ(task.run_here().code(), ok);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_EQ(listener.posted_states(), (std::vector<int32_t>{Task::Running, Task::Idle}));
    ASSERT_FALSE(listener.sent_messages().empty());
    EXPECT_EQ(listener.sent_messages().back().text, "half");
    EXPECT_EQ(task.total_bytes, 20u);
    EXPECT_GE(task.last_time, before);
    EXPECT_EQ(task.next_time, task.last_time);  // no timer armed
    EXPECT_THROW(
        {
            task.state = Task::Running;
            const Status ignored = task.run_here();
        },
        std::logic_error);
    task.state = Task::Idle;
}

// Ctrl-C on the command line: a stop asked from another thread ends the run
// as stopped and keeps the last completed run's time.
TEST(JobRunHere, RequestStopFromAnotherThreadEndsTheRunAsStopped) {
    std::mutex mutex;
    std::condition_variable_any woken;
    Task task("here", Task::Interval{}, [&](JobContext& c) {
        std::unique_lock<std::mutex> lock(mutex);
        woken.wait(lock, c.stop, [] { return false; });
        c.check_stop();
        return Status(failed, 0, "the stop never came");
    });
    RecordingListener listener;
    const auto followed = task.subscribe(listener);
    std::thread stopper([&] {
        if (listener.wait_for(Task::Running)) task.request_stop();
    });
    const Status status = task.run_here();
    stopper.join();
    EXPECT_EQ(status.code(), stopped);
    EXPECT_EQ(task.last_time, 0);
    EXPECT_EQ(listener.posted_states(),
              (std::vector<int32_t>{Task::Running, Task::Stopping, Task::Idle}));
    task.request_stop();  // Idle: nothing to stop, nothing changes
    EXPECT_EQ(task.state, Task::Idle);
}

}  // namespace
}  // namespace backup
