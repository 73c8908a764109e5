// The base of every task: a schedule, a state machine driven on the
// scheduler thread, a run of its job on a worker thread of its own (or on the
// caller's thread, run_here), state and progress events to any number of
// listeners, and persistence of the schedule in a settings element.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>

#include "rtl/tstring.h"
#include "src/base/status.h"
#include "src/config/xml_node.h"
#include "src/task/job.h"
#include "src/task/task_events.h"

namespace boost::asio {
class io_context;
}

namespace backup {

class Scheduler;
class TaskRegistry;

class Task : public ProgressSink {
  public:
    struct Interval {
        enum Kind : uint32_t { manual = 0, fixed = 1 };

        uint32_t kind = manual;
        uint32_t seconds = 0;  // the period, for fixed

        static Interval every(uint32_t seconds) { return {fixed, seconds}; }

        // "manual", or "fixed" + " " + seconds.
        std::string text() const;
        // An unknown keyword keeps the kind; for fixed, a malformed number
        // keeps the seconds. Never fails.
        void parse(std::string_view text);

        bool operator==(const Interval&) const = default;
    };

    enum State : int32_t { Idle = 0, Scheduled = 1, Pending = 2, Running = 3, Stopping = 4 };
    enum Phase : int32_t { counting = 0, processing = 1, finishing = 2 };

    Task(std::string name, Interval interval);
    // A task around `job`: its runs call the job instead of open/run/close.
    Task(std::string name, Interval interval, Job job);
    // Reads "interval" (default manual), "last_time" (default 0) and
    // "name" (default empty).
    explicit Task(const XmlNode& node);
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    // Destroy a task only while it is Idle (after its run ended, or after
    // stop_all()): its worker thread uses the object.
    virtual ~Task();                         // 0
    virtual void save(XmlNode& node);        // 1: "name", "interval", "last_time"
    virtual void load(const XmlNode& node);  // 2: "interval", "last_time"
    virtual void schedule();                 // 3: scheduler thread
    virtual void stop();                     // 4: scheduler thread
    virtual void run_now();                  // 5: scheduler thread
    virtual void run() {}                    // 6: worker thread, when no job was given
    virtual void open() {}                   // 7: worker thread, before run()
    virtual void close() {}                  // 8: worker thread, after run()

    // Runs the task on `scheduler` instead of the shared one, and counts it
    // among that scheduler's tasks. From the owner's thread, while Idle
    // (before start); attaching again to the same scheduler does nothing.
    void attach(Scheduler& scheduler);
    // The scheduler attached; null for the shared one.
    Scheduler* scheduler() const { return scheduler_; }

    // Callable from any thread.
    void start();  // Idle -> Pending, then schedule() on the scheduler thread
    void post_run_now();
    void post_stop();
    // The schedule's period becomes `new_interval` on the scheduler thread,
    // which alone reads it while the task lives; the next scheduling uses it.
    void post_interval(Interval new_interval);
    // Another run did this task's work and ended at `ticks` (a one-off
    // backup of the same source): the schedule counts from it, unless the
    // task's own last run is later or a run of its own is under way.
    void post_ran_elsewhere(int64_t ticks);
    // Runs the task once on the calling thread, without the scheduler: the
    // states Running (Stopping) Idle and the progress go to the listeners
    // on this thread, the figures tick by the clock, and the thread keeps
    // its priority. The task must be Idle; its schedule is not armed after.
    // Returns the run's result.
    Status run_here();
    // From any thread, for a run_here run: asks it to stop (a task run by
    // the scheduler is stopped with post_stop).
    void request_stop();
    // Stops every live task of the shared scheduler and returns when all
    // are Idle. Needs the scheduler running while any task is not Idle.
    // A scheduler of one's own stops its tasks with Scheduler::stop_all.
    static void stop_all();

    // Listeners hear every state change and the progress of each run until
    // the subscription is dropped. Subscribe before start() to miss nothing.
    [[nodiscard]] TaskEvents::Subscription subscribe(TaskListener& listener) {
        return events.subscribe(listener);
    }
    // The task's figures now, as listeners receive them.
    TaskSnapshot snapshot(TaskEvent event, const std::string& text) const;

    // Progress, from the worker thread.
    void add_total(uint64_t count, uint64_t bytes) override;
    void add_done(uint64_t count, uint64_t bytes) override;
    void notify(const std::string& text, bool force) override;
    void set_phase(int32_t new_phase) override;
    // Throws Exception(stopped) unless Running with no stop asked: the
    // adapter for run() code that still ends a run by unwinding.
    void check_stop() const;
    // The current run's stop token (the last run's while Idle): asked when
    // that run is stopped. From any thread.
    std::stop_token stop_token() const {
        std::lock_guard<std::mutex> lock(stop_mutex);
        return run_token;
    }

    // What the run's thread (and the workers it starts) runs at: `low`, nice
    // 19 and the lowest I/O priority, as the service and the desktop keep it
    // so a backup never makes the desktop sluggish; `inherited`, the priority
    // of the thread that started the run, for a front whose user waits for it.
    using Priority = JobPriority;
    Priority priority = Priority::low;

    Interval interval;
    int64_t last_time = 0;  // end of the last completed run; 0 = never
    int64_t next_time = 0;
    std::string name;
    std::atomic<int32_t> state{Idle};
    int32_t result = 0;   // 0, an Exception code, or 1 (failed)
    std::string failure;  // why the last run failed, when the error said so
    // The last run's result with the failure's words.
    Status run_status() const { return Status(static_cast<StatusCode>(result), 0, failure); }
    int32_t phase = counting;
    std::atomic<uint32_t> progress_due{0};  // bit 0: a progress event may go
    uint64_t total_count = 0, total_bytes = 0;
    uint64_t done_count = 0, done_bytes = 0;
    std::string current_text;  // the item in work

    static constexpr std::chrono::milliseconds kTickPeriod{75};

  private:
    // Shared with every handler queued on the scheduler: the destructor
    // clears `task` under `mutex`, so a late handler finds it gone.
    struct Anchor {
        std::mutex mutex;
        Task* task;
    };

    boost::asio::io_context& loop();
    TaskRegistry& registry();
    void read_schedule(const XmlNode& node);
    void post_to_scheduler(void (Task::*operation)());
    void set_state(State new_state);
    void arm_due_timer();
    void ran_elsewhere(int64_t ticks);
    void begin_run();
    void arm_tick();
    void thread_body();
    void execute();
    bool progress_is_due();
    void new_stop_source();
    void request_run_stop();
    void finish();
    void send(TaskEvent event, const std::string& text);

    TaskEvents events;
    Scheduler* scheduler_ = nullptr;  // null: the shared one
    // The run's thread; joined by finish(), so no run outlives its task nor
    // leaves a thread (and the per-thread state of the libraries it used)
    // behind at exit.
    std::thread runner;
    Job job;  // empty: open(), run() and close()
    // Made anew before each run; asked on the run's stop.
    mutable std::mutex stop_mutex;
    std::stop_source stop_source;
    std::stop_token run_token;  // set before the run starts, read by it
    // A run_here run: no scheduler tick, the progress is due by the clock.
    bool ticks_by_clock = false;
    std::chrono::steady_clock::time_point next_tick{};
    // Keeps a request_stop from changing the state while run_here ends.
    std::mutex here_mutex;
    std::shared_ptr<Anchor> anchor;
    // The schedule's and the progress tick's timers, on the scheduler's
    // context; kept out of this header, which most of the code includes.
    struct Timers;
    std::unique_ptr<Timers> timers;
    uint64_t due_generation = 0;   // scheduler thread only: tells a stale
    uint64_t tick_generation = 0;  // timer completion from a current one
};

}  // namespace backup
