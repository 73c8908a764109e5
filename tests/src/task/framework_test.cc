/*
 * Tests the task framework: how the scheduler moves a task through its states, how progress
 * messages are throttled, how tasks persist to XML nodes, and how TaskEx drains its work queue and
 * walks a tree. ProbeTask subclasses Task so that run() finishes, waits for a stop or throws, as a
 * test chooses. It subscribes its own RecordingListener at construction and counts runs and the
 * nice value seen on the worker thread. The scheduling tests start a task, wait until the listener
 * has heard a state the nth time, and then compare the full list of posted states with last_time
 * and next_time.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "rtl/service.h"
#include "src/base/exception.h"
#include "src/base/local_time.h"
#include "src/task/scheduler.h"
#include "src/task/task.h"
#include "src/task/task_ex.h"
#include "tests/src/mem_repo.h"
#include "tests/src/task/recording_listener.h"

namespace backup {
namespace {

using test::RecordingListener;
using Interval = Task::Interval;

// One hour in scheduler ticks, used to place last_time before or after a fixed task's period
// relative to now.
constexpr int64_t kHour = 3600 * kTicksPerSecond;

// A task whose run the test drives: it may wait for release, loop on
// check_stop until stopped, or fail.
class ProbeTask : public Task {
  public:
    // wait_for_stop only ends through check_stop throwing. throw_code raises a core Exception
    // carrying disk_full. throw_other raises a foreign exception, which the tests expect to be
    // recorded as failed.
    enum class Behaviour { finish, wait_for_stop, throw_code, throw_other };

    // last is written straight to last_time, so a test can make a fixed task overdue, within its
    // period, or never run.
    ProbeTask(Interval interval, int64_t last = 0, Behaviour behaviour = Behaviour::finish)
        : Task("probe", interval), behaviour(behaviour) {
        last_time = last;
    }
    // Task::stop_all is static, and the stop_all test shows it ending scheduled and running tasks
    // alike. Destroying one probe therefore also stops any other task still live in the same test.
    ~ProbeTask() override {
        Task::stop_all();  // never leave a run behind the object
    }

    void run() override {
        ++runs;
        // Asks for the nice value of this thread by its kernel thread id rather than the
        // process's, so the priority test sees the worker thread's value.
        nice_seen = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
        switch (behaviour) {
            case Behaviour::finish:
                break;
            case Behaviour::wait_for_stop:
                // check_stop throws stopped once the task is no longer Running, and that throw is
                // the loop's only exit, taken after post_stop.
                while (true) {
                    check_stop();
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            case Behaviour::throw_code:
                throw Exception(disk_full, 0, "test", __LINE__);
            case Behaviour::throw_other:
                throw std::runtime_error("not a core failure");
        }
    }

    Behaviour behaviour;
    RecordingListener listener;
    // Declared after listener, so the listener is built before the subscription and outlives it
    // when the probe is destroyed.
    const TaskEvents::Subscription followed = subscribe(listener);
    // Atomic because run() writes these on the worker thread while the test thread reads them.
    std::atomic<int> runs{0};
    std::atomic<int> nice_seen{0};
};

class TaskScheduling : public ::testing::Test {
  protected:
    // Each test builds a fresh scheduler before its tasks and destroys it after them, since tasks
    // are declared inside the test body.
    Scheduler scheduler;
};

TEST_F(TaskScheduling, StartRunsAtOnceUnlessAFixedTaskRanWithinItsPeriod) {
    const int64_t now = now_ticks();
    using S = std::vector<int32_t>;
    struct Case {
        Interval interval;
        int64_t last_time;
        S states;
    };
    // Manual tasks run at once whatever last_time holds and end Idle. A fixed task with last_time
    // 0 runs at once and is then armed. With last_time now−0.5h and a one-hour period, next_time
    // is now+0.5h, so the task is only armed.
    const Case cases[] = {
        {Interval{}, 0, S{Task::Running, Task::Idle}},
        {Interval{}, now - kHour / 2, S{Task::Running, Task::Idle}},  // manual ignores last_time
        {Interval::every(3600), 0, S{Task::Running, Task::Scheduled}},
        // Overdue: armed for a time already past, so it runs once, at once.
        {Interval::every(3600), now - 2 * kHour,
         S{Task::Scheduled, Task::Running, Task::Scheduled}},
        {Interval::every(3600), now - kHour / 2, S{Task::Scheduled}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval.text() + " " + std::to_string(c.states.size()));
        ProbeTask task(c.interval, c.last_time);
        task.start();
        // Only the overdue case posts Scheduled twice (armed, then armed again after its run), so
        // it waits for the second delivery; every other case waits for the first delivery of its
        // final state.
        ASSERT_TRUE(task.listener.wait_for(
            c.states.back(), c.states.back() == Task::Scheduled && c.states.size() == 3 ? 2 : 1));
        EXPECT_EQ(task.listener.posted_states(), c.states);
        const bool ran = c.states.size() > 1;
        EXPECT_EQ(task.runs, ran ? 1 : 0);
        if (ran) {
            // A completed run sets last_time to its end, so it can be no earlier than the now
            // taken before start.
            EXPECT_GE(task.last_time, now);  // the end of the run
        } else {
            EXPECT_EQ(task.last_time, c.last_time);
        }
        EXPECT_EQ(task.state, c.states.back());
        if (c.interval.kind == Interval::fixed) {
            // For fixed tasks next_time is last_time plus the period, whether or not a run
            // happened.
            EXPECT_EQ(task.next_time, task.last_time + 3600 * kTicksPerSecond);
        }
    }
}

TEST_F(TaskScheduling, StartWhileScheduledOrRunningChangesNothing) {
    ProbeTask scheduled(Interval::every(3600), now_ticks() - kHour / 2);
    scheduled.start();
    ASSERT_TRUE(scheduled.listener.wait_for(Task::Scheduled));
    const int64_t due = scheduled.next_time;
    scheduled.start();

    ProbeTask running(Interval{}, 0, ProbeTask::Behaviour::wait_for_stop);
    running.start();
    ASSERT_TRUE(running.listener.wait_for(Task::Running));
    // Running is posted before the worker enters run(): wait for that too, so
    // a second run would show as a second count, not hide behind the first.
    for (int i = 0; i < 5000 && running.runs == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Only with the single run confirmed can a second start or run-now show up as runs reaching 2.
    ASSERT_EQ(running.runs, 1);
    // Neither start nor post_run_now may touch a task that is already running.
    running.start();
    running.post_run_now();

    // A round trip through the scheduler: anything those calls posted has run.
    ProbeTask marker(Interval{});
    marker.start();
    ASSERT_TRUE(marker.listener.wait_for(Task::Idle));

    EXPECT_EQ(scheduled.listener.posted_states(), std::vector<int32_t>{Task::Scheduled});
    EXPECT_EQ(scheduled.next_time, due);
    EXPECT_EQ(running.listener.posted_states(), std::vector<int32_t>{Task::Running});
    EXPECT_EQ(running.runs, 1);
}

TEST_F(TaskScheduling, StoppedScheduledTaskStaysIdleUntilStartedOrRunNow) {
    // Half a second ago with a one-second period puts the due time about half a second ahead, so
    // the stop at the next steps lands before the timer fires.
    const int64_t last = now_ticks() - kTicksPerSecond / 2;
    ProbeTask task(Interval::every(1), last);
    task.start();
    ASSERT_TRUE(task.listener.wait_for(Task::Scheduled));
    task.post_stop();
    ASSERT_TRUE(task.listener.wait_for(Task::Idle));
    // Past the cancelled due time: no run happens on its own. A marker due
    // just after it has run once the scheduler is past that time: due
    // timers fire in order, so a run left armed would have come first.
    ProbeTask marker(Interval::every(1), last + kTicksPerSecond / 10);
    marker.start();
    ASSERT_TRUE(marker.listener.wait_for(Task::Scheduled, 2));  // armed, ran, armed again
    ASSERT_EQ(marker.runs, 1);
    EXPECT_EQ(task.listener.posted_states(), (std::vector<int32_t>{Task::Scheduled, Task::Idle}));
    EXPECT_EQ(task.runs, 0);
    EXPECT_EQ(task.state, Task::Idle);

    // Run-now on a stopped fixed task runs it at once and arms it again, which adds Running and
    // Scheduled to its states.
    task.post_run_now();
    ASSERT_TRUE(task.listener.wait_for(Task::Scheduled, 2));
    EXPECT_EQ(task.runs, 1);
    EXPECT_EQ(task.listener.posted_states(),
              (std::vector<int32_t>{Task::Scheduled, Task::Idle, Task::Running, Task::Scheduled}));
}

TEST_F(TaskScheduling, DueTimerRunsTheTaskAndReschedulesIt) {
    ProbeTask task(Interval::every(1), now_ticks() - kTicksPerSecond / 2);
    task.start();
    // The second Scheduled comes after the run: armed half a second ahead, fired, re-armed one
    // period after the new last_time.
    ASSERT_TRUE(task.listener.wait_for(Task::Scheduled, 2));  // armed, ran, armed again
    EXPECT_EQ(task.runs, 1);
    EXPECT_EQ(task.listener.posted_states(),
              (std::vector<int32_t>{Task::Scheduled, Task::Running, Task::Scheduled}));
    EXPECT_EQ(task.next_time, task.last_time + kTicksPerSecond);
}

TEST_F(TaskScheduling, StoppedRunEndsIdleAndKeepsLastTime) {
    const int64_t before = now_ticks() - 2 * kHour;
    // Two hours overdue on a one-hour period, so it runs at once and wait_for_stop holds it in
    // Running until the stop.
    ProbeTask task(Interval::every(3600), before, ProbeTask::Behaviour::wait_for_stop);
    task.start();
    ASSERT_TRUE(task.listener.wait_for(Task::Running));
    task.post_stop();
    ASSERT_TRUE(task.listener.wait_for(Task::Idle));
    EXPECT_EQ(task.listener.posted_states(),
              (std::vector<int32_t>{Task::Scheduled, Task::Running, Task::Stopping, Task::Idle}));
    EXPECT_EQ(task.result, stopped);
    // A stopped run counts as not completed: last_time keeps its old value and the task is left
    // Idle, not re-armed.
    EXPECT_EQ(task.last_time, before);
    EXPECT_EQ(task.state, Task::Idle);
}

TEST_F(TaskScheduling, FailedRunRecordsItsCodeMovesLastTimeAndReschedules) {
    struct Case {
        ProbeTask::Behaviour behaviour;
        int32_t result;
        const char* words;  // what the run's Status says
    };
    for (const Case c : {Case{ProbeTask::Behaviour::throw_code, disk_full, ""},
                         Case{ProbeTask::Behaviour::throw_other, failed, "not a core failure"},
                         Case{ProbeTask::Behaviour::finish, ok, ""}}) {
        const int64_t start = now_ticks();
        ProbeTask task(Interval::every(3600), 0, c.behaviour);
        // Preset to a value no case expects, so each case shows that the run overwrote result, ok
        // included.
        task.result = 99;
        task.start();
        // last_time 0 makes the fixed task run at once, so its first Scheduled is the re-arm after
        // the run.
        ASSERT_TRUE(task.listener.wait_for(Task::Scheduled));
        EXPECT_EQ(task.result, c.result);
        EXPECT_EQ(task.run_status().message(), c.words);
        EXPECT_GE(task.last_time, start);
        // Failed runs also move last_time forward, so a failing task waits a full period before it
        // runs again.
        EXPECT_EQ(task.next_time, task.last_time + kHour);
    }
}

// Low by default (the service, the desktop); a front may keep the priority
// of the thread that starts the run.
TEST_F(TaskScheduling, RunsAtTheChosenPriorityOnItsWorkerThread) {
    const int own = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    // 19 is the lowest Linux priority; a thread already there could not tell low from inherited.
    ASSERT_LT(own, 19);
    for (const Task::Priority priority : {Task::Priority::low, Task::Priority::inherited}) {
        ProbeTask task(Interval{});
        task.priority = priority;
        task.start();
        ASSERT_TRUE(task.listener.wait_for(Task::Idle));
        // Low must drop the worker thread to nice 19, while inherited keeps the starting thread's
        // value.
        EXPECT_EQ(task.nice_seen, priority == Task::Priority::low ? 19 : own);
    }
    // The scheduler and the caller keep their priority.
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))), own);
}

TEST_F(TaskScheduling, StopAllStopsScheduledAndRunningTasks) {
    Task::stop_all();  // nothing live: returns at once
    ProbeTask scheduled(Interval::every(3600), now_ticks() - kHour / 2);
    ProbeTask running(Interval::every(3600), 0, ProbeTask::Behaviour::wait_for_stop);
    scheduled.start();
    running.start();
    ASSERT_TRUE(scheduled.listener.wait_for(Task::Scheduled));
    ASSERT_TRUE(running.listener.wait_for(Task::Running));
    // The expectations read state right after the call, so stop_all is expected to return only
    // once both tasks are Idle.
    Task::stop_all();
    EXPECT_EQ(scheduled.state, Task::Idle);
    EXPECT_EQ(running.state, Task::Idle);
    EXPECT_EQ(running.result, stopped);
}

// ---- progress messages -----------------------------------------------------------------------

TEST(TaskProgress, MessagesGoOnlyWhenDueExceptPhaseEndsAndForcedNotes) {
    ProbeTask task(Interval{});
    task.current_text = "/data/a";
    // progress_due is 0, so neither total nor done updates send anything, and notify with false is
    // not forced.
    task.add_total(2, 100);  // not due: silent
    task.add_done(1, 10);
    task.notify("quiet", false);
    EXPECT_TRUE(task.listener.sent_messages().empty());

    // progress_due acts as a one-shot tick: the next due message goes and uses it up. Traced:
    // totals with current_text, a silent done, progress, the forced note, then a totals and a
    // progress message as phases end, five in all.
    task.progress_due = 1;
    task.add_total(1, 5);
    task.add_done(1, 10);  // the tick was used up by add_total
    task.progress_due = 1;
    task.add_done(1, 10);
    task.notify("forced", true);
    task.set_phase(Task::processing);
    task.set_phase(Task::finishing);

    const auto sent = task.listener.sent_messages();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0].event, TaskEvent::totals);
    EXPECT_EQ(sent[0].text, "/data/a");
    EXPECT_EQ(sent[1].event, TaskEvent::progress);
    EXPECT_EQ(sent[2].event, TaskEvent::progress);
    EXPECT_EQ(sent[2].text, "forced");
    EXPECT_EQ(sent[3].event, TaskEvent::totals);  // leaving phase 0
    EXPECT_EQ(sent[3].phase, Task::counting);
    EXPECT_EQ(sent[4].event, TaskEvent::progress);  // leaving phase 1
    EXPECT_EQ(sent[4].phase, Task::processing);
    // Counts add up across calls: 2+1 items and 100+5 bytes in total, and 3 items of 10 bytes
    // done.
    EXPECT_EQ(task.total_count, 3u);
    EXPECT_EQ(task.total_bytes, 105u);
    EXPECT_EQ(task.done_count, 3u);
    EXPECT_EQ(task.done_bytes, 30u);
    EXPECT_EQ(task.progress_due, 0u);
}

TEST(TaskProgress, CheckStopThrowsStoppedUnlessRunning) {
    ProbeTask task(Interval{});
    try {
        // A task never started is Idle, so check_stop must throw stopped rather than return.
        task.check_stop();
        FAIL() << "an idle task must not pass check_stop";
    } catch (const Exception& e) {
        EXPECT_EQ(e.code(), stopped);
    }
}

// A long run gets progress at the tick's pace, not at the pace of its items.
TEST_F(TaskScheduling, ProgressIsThrottledByTheTick) {
    class Busy : public ProbeTask {
      public:
        Busy() : ProbeTask(Interval{}) {}
        void run() override {
            const auto start = std::chrono::steady_clock::now();
            // At least 400 ms and 50 items: an idle-priority thread on a loaded
            // machine may get far fewer items done in the time alone.
            while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(400) ||
                   done_count < 50) {
                add_done(1, 1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
        }
        std::atomic<int64_t> elapsed_ms{0};
    } task;
    task.start();
    ASSERT_TRUE(task.listener.wait_for(Task::Idle));
    const auto sent = task.listener.sent_messages();
    EXPECT_GE(task.done_count, 50u);
    EXPECT_GE(sent.size(), 1u);
    // The test allows at most one message per 75 ms of the run plus one; a 400 ms run may send at
    // most 6.
    EXPECT_LE(static_cast<int64_t>(sent.size()), task.elapsed_ms / 75 + 1);
}

// ---- persistence -----------------------------------------------------------------------------

TEST(TaskPersistence, IntervalTextForms) {
    struct Case {
        const char* text;
        Interval before;
        Interval after;
    };
    // Each case parses into a prepared interval. A known keyword sets the kind, a missing or
    // unreadable number keeps the old seconds, and an unknown keyword keeps the old kind.
    const Case cases[] = {
        {"fixed 3600", Interval{}, Interval::every(3600)},
        {"manual", Interval::every(60), Interval{Interval::manual, 60}},
        {"weekly 5", Interval::every(60), Interval::every(5)},  // unknown keyword: kind kept
        {"weekly 5", Interval{}, Interval{}},
        {"fixed abc", Interval{Interval::manual, 7}, Interval{Interval::fixed, 7}},
        {"fixed", Interval::every(86400), Interval::every(86400)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Interval interval = c.before;
        interval.parse(c.text);
        EXPECT_EQ(interval, c.after);
    }
    EXPECT_EQ(Interval::every(86400).text(), "fixed 86400");
    EXPECT_EQ(Interval{}.text(), "manual");
}

TEST(TaskPersistence, SaveWritesNameIntervalAndLocalTimeAndLoadReadsThemBack) {
    const int64_t when = parse_local_time("2016-03-01 18:30:00");
    // The test treats zero as the local time not having been parsed.
    ASSERT_NE(when, 0);
    // Saved text holds whole seconds only, so loading brings back when without the extra ticks.
    ProbeTask task(Interval::every(3600), when + 4'000'000);  // a fraction of a second more
    // A name with angle brackets and non-ASCII characters checks that it comes back unchanged
    // after going through XML.
    task.name = "<仓库清理>";
    XmlNode node("task");
    task.save(node);
    EXPECT_EQ(node.get("name"), "<仓库清理>");
    EXPECT_EQ(node.get("interval"), "fixed 3600");
    EXPECT_EQ(node.get("last_time"), "2016-03-01 18:30:00");

    ProbeTask loaded(Interval{});
    loaded.load(node);
    EXPECT_EQ(loaded.interval, Interval::every(3600));
    EXPECT_EQ(loaded.last_time, when);  // the fraction is gone

    // Building a task from a node must read the same three fields that load reads.
    class NodeTask : public Task {
      public:
        explicit NodeTask(const XmlNode& n) : Task(n) {}
        void run() override {}
    } from_node(node);
    EXPECT_EQ(from_node.name, "<仓库清理>");
    EXPECT_EQ(from_node.interval, Interval::every(3600));
    EXPECT_EQ(from_node.last_time, when);
}

TEST(TaskPersistence, LastTimeZeroIsEmptyTextAndMissingElementsKeepValues) {
    ProbeTask task(Interval::every(60), 0);
    XmlNode node("task");
    task.save(node);
    ASSERT_NE(node.find("last_time"), nullptr);
    // last_time 0 is saved as an element that is present but empty, and load turns that empty text
    // back into 0.
    EXPECT_EQ(node.find("last_time")->text(), "");

    ProbeTask loaded(Interval::every(60), 12345 * kTicksPerSecond);
    loaded.load(node);
    EXPECT_EQ(loaded.last_time, 0);

    XmlNode bare("task");
    loaded.last_time = 777 * kTicksPerSecond;
    // A node with neither element leaves both interval and last_time as they were.
    loaded.load(bare);
    EXPECT_EQ(loaded.interval, Interval::every(60));
    EXPECT_EQ(loaded.last_time, 777 * kTicksPerSecond);

    XmlNode garbled("task");
    garbled.set("last_time", "yesterday");
    garbled.set("interval", "");
    loaded.load(garbled);
    // Unparsable time text resets last_time to 0, but empty interval text leaves the interval
    // alone.
    EXPECT_EQ(loaded.last_time, 0);
    EXPECT_EQ(loaded.interval, Interval::every(60));
}

// ---- TaskEx: the work queue and the tree walk --------------------------------------------------

class QueueTask : public TaskEx {
  public:
    QueueTask() : TaskEx("queue", Interval{}) {}
    // Empty open and close let run() drain the queue without a repository.
    void open() override {}  // works without a repository
    void close() override {}
};

TEST(TaskWorkQueue, RunDrainsItemsInOrderIncludingOnesQueuedMeanwhile) {
    QueueTask task;
    std::vector<int> order;
    // An item queued while another runs goes to the back, so it runs after item 2: order 1, 2, 3.
    task.queue_item([&] {
        order.push_back(1);
        task.queue_item([&] { order.push_back(3); });
    });
    task.queue_item([&] { order.push_back(2); });
    task.run();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    task.run();  // drained: nothing runs twice
    EXPECT_EQ(order.size(), 3u);
}

// Work whose worker is not ready is skipped but stays listed, and runs on a later run() once
// ready. Posting the same Work twice lists it once. wait_ready reports whether any listed work can
// run now.
TEST(TaskWorkQueue, ServiceSkipsWorkOfWorkersThatAreNotReady) {
    rtl::Service service;
    rtl::Worker idle(service), busy(service);
    busy.ready = false;
    int ran_idle = 0, ran_busy = 0;
    rtl::Work a(idle, [&](rtl::Worker&) { ++ran_idle; });
    rtl::Work b(busy, [&](rtl::Worker&) { ++ran_busy; });
    service.post(b);
    service.post(a);
    service.post(a);  // already listed: once
    EXPECT_TRUE(service.wait_ready(std::chrono::milliseconds(0)));
    service.run();
    EXPECT_EQ(ran_idle, 1);
    EXPECT_EQ(ran_busy, 0);
    EXPECT_FALSE(service.wait_ready(std::chrono::milliseconds(0)));
    busy.ready = true;
    service.run();
    EXPECT_EQ(ran_busy, 1);
}

TEST(TaskWalk, VisitsEveryNodeOnceAndStopsAtTheFirstErrorWhenAsked) {
    test::MemRepo repo;
    Node leaf_a, leaf_b, leaf_c, sub, root;
    leaf_a.type = leaf_b.type = leaf_c.type = kNodeFile;
    leaf_a.name = "a", leaf_b.name = "b", leaf_c.name = "c";
    leaf_a.id = repo.put_text("A"), leaf_b.id = repo.put_text("B"), leaf_c.id = repo.put_text("C");
    std::string sub_text;
    append_listing_line(sub_text, leaf_c);
    sub.type = kNodeDir, sub.name = "sub", sub.id = repo.put_text(sub_text);
    std::string root_text;
    append_listing_line(root_text, leaf_a);
    append_listing_line(root_text, leaf_b);
    append_listing_line(root_text, sub);
    root.type = kNodeDir, root.name = "root", root.id = repo.put_text(root_text);

    QueueTask task;
    // Running lets check_stop inside walk pass; the state is set back to Idle at the end of the
    // test.
    task.state = Task::Running;  // check_stop passes
    std::vector<std::string> seen;
    // The walk visits the root, the subdirectory and all three files, five names. The test sorts
    // them because it does not rely on the visit order.
    EXPECT_EQ(
        task.walk(
            root, repo, [&](Node& n, Repository&) { return seen.push_back(n.name), ok; }, true),
        ok);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "root", "sub"}));

    int visits = 0;
    auto fail_on_files = [&](Node& n, Repository&) {
        return ++visits, n.type == kNodeFile ? not_found : ok;
    };
    // Stopping at the first error means some of the five nodes are never visited; without
    // stopping, all five are visited and the error is still returned.
    EXPECT_EQ(task.walk(root, repo, fail_on_files, true), not_found);
    EXPECT_LT(visits, 5);
    visits = 0;
    EXPECT_EQ(task.walk(root, repo, fail_on_files, false), not_found);
    EXPECT_EQ(visits, 5);

    // The listing object is erased after being stored, so reading the root's listing fails and
    // walk returns not_found.
    Node broken = root;
    broken.id = repo.put_text("no listing here");
    repo.objects.erase(broken.id);
    EXPECT_EQ(task.walk(
                  broken, repo, [](Node&, Repository&) { return ok; }, false),
              not_found);
    task.state = Task::Idle;
}

}  // namespace
}  // namespace backup
