/*
 * Moves a task through Idle, Pending, Scheduled, Running and Stopping. Calls from any thread are
 * posted to the task's loop through a shared anchor; its mutex and task pointer let a queued
 * handler see that the task was destroyed. On the loop thread, schedule arms the due timer or
 * begins a run. begin_run starts a worker that executes the job and posts finish, which records
 * the time and re-arms the timer or returns to Idle. Generation counters make a timer wait that
 * was cancelled or replaced do nothing if it still fires. run_here runs the job on the caller's
 * thread and counts progress ticks by the clock.
 */
#include "src/task/task.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/system_timer.hpp>
#include <charconv>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "src/base/exception.h"
#include "src/base/local_time.h"
#include "src/platform/interruption.h"
#include "src/platform/report.h"
#include "src/platform/thread_priority.h"
#include "src/task/scheduler.h"
#include "src/task/task_registry.h"

namespace backup {
namespace {

// Indexed by the kind, so the order must match the manual and fixed values.
constexpr std::string_view kKindNames[] = {"manual", "fixed"};

bool parse_seconds(std::string_view digits, uint32_t& seconds) {
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Only a string made up entirely of digits that fits in 32 bits is accepted, so "12x", "" and
    // an overflowing value all fail and leave `seconds` unchanged.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty())
        return false;
    seconds = value;
    return true;
}

}  // namespace

// `due` waits for a wall-clock moment derived from last_time; `tick` repeats at a fixed period
// that does not follow changes to the clock.
struct Task::Timers {
    explicit Timers(boost::asio::io_context& loop) : due(loop), tick(loop) {}
    boost::asio::system_timer due;
    boost::asio::steady_timer tick;
};

// ---- interval --------------------------------------------------------------------------------

std::string Task::Interval::text() const {
    // Every kind other than fixed is written as manual and carries no seconds.
    if (kind != fixed) return std::string(kKindNames[manual]);
    return std::string(kKindNames[fixed]) + " " + std::to_string(seconds);
}

void Task::Interval::parse(std::string_view text) {
    // The keyword is the text up to the first space. An unknown keyword keeps the current kind,
    // and "fixed" with no number keeps the current seconds; "fixed 90" sets fixed and 90 seconds.
    const size_t space = text.find(' ');
    const std::string_view keyword = text.substr(0, space);
    for (uint32_t k = 0; k < std::size(kKindNames); ++k)
        if (keyword == kKindNames[k]) kind = k;
    if (kind == fixed && space != std::string_view::npos)
        parse_seconds(text.substr(space + 1), seconds);
}

// ---- life ------------------------------------------------------------------------------------

Task::Task(std::string name, Interval interval)
    : interval(interval),
      name(std::move(name)),
      anchor(std::make_shared<Anchor>()),
      timers(std::make_unique<Timers>(scheduler_context())) {
    // The anchor outlives the task inside queued handlers, and this pointer is how those handlers
    // find it.
    anchor->task = this;
    shared_task_registry().add(this);
}

Task::Task(std::string name, Interval interval, Job job) : Task(std::move(name), interval) {
    this->job = std::move(job);
}

Task::Task(const XmlNode& node) : Task(node.get("name"), Interval{}) {
    read_schedule(node);
}

Task::~Task() {
    // Removing the task from the registry first means a stop_all running now no longer sees it.
    registry().remove(this);
    if (state.load() == Running || state.load() == Stopping)
        report_bug(STOWBOX_MODULE, __LINE__, "task destroyed while running");
    // The anchor mutex waits for any handler running now. Setting the pointer to null makes every
    // later handler skip this task.
    std::lock_guard<std::mutex> lock(anchor->mutex);
    anchor->task = nullptr;
    if (runner.joinable()) runner.detach();  // destroyed while running: reported above
    timers->due.cancel();
    timers->tick.cancel();
}

// ---- persistence -----------------------------------------------------------------------------

void Task::read_schedule(const XmlNode& node) {
    // An absent or empty interval keeps the current interval.
    if (const XmlNode* element = node.find("interval"); element && !element->text().empty())
        interval.parse(element->text());
    if (const XmlNode* element = node.find("last_time"))
        last_time = parse_local_time(element->text());
}

void Task::save(XmlNode& node) {
    node.set("name", name);
    node.set("interval", interval.text());
    node.set("last_time", local_time_text(last_time));
}

void Task::load(const XmlNode& node) {
    read_schedule(node);
}

// ---- the scheduler it runs on ----------------------------------------------------------------

void Task::attach(Scheduler& scheduler) {
    // Attaching to the same scheduler again changes nothing.
    if (scheduler_ == &scheduler) return;
    if (state.load() != Idle) throw std::logic_error("a task is attached only while it is Idle");
    registry().remove(this);
    scheduler_ = &scheduler;
    scheduler.tasks().add(this);
    // A timer is bound to the loop it was made on, so both timers are rebuilt for the new loop.
    timers = std::make_unique<Timers>(scheduler.context());
}

boost::asio::io_context& Task::loop() {
    return scheduler_ != nullptr ? scheduler_->context() : scheduler_context();
}

TaskRegistry& Task::registry() {
    return scheduler_ != nullptr ? scheduler_->tasks() : shared_task_registry();
}

// ---- entry points from any thread ------------------------------------------------------------

void Task::post_to_scheduler(void (Task::*operation)()) {
    // The handler holds its own reference to the anchor, so it can still check the pointer after
    // the task is gone.
    boost::asio::post(loop(), [held = anchor, operation] {
        std::lock_guard<std::mutex> lock(held->mutex);
        if (held->task != nullptr) (held->task->*operation)();
    });
}

void Task::start() {
    int32_t expected = Idle;
    // Only the move from Idle to Pending posts schedule, so a second start while Pending or later
    // does nothing.
    if (state.compare_exchange_strong(expected, Pending)) post_to_scheduler(&Task::schedule);
}

void Task::post_run_now() {
    post_to_scheduler(&Task::run_now);
}

void Task::post_stop() {
    post_to_scheduler(&Task::stop);
}

void Task::post_interval(Interval new_interval) {
    // The change is made on the loop thread, between the handlers that read the interval.
    boost::asio::post(loop(), [held = anchor, new_interval] {
        std::lock_guard<std::mutex> lock(held->mutex);
        if (held->task != nullptr) held->task->interval = new_interval;
    });
}

void Task::post_ran_elsewhere(int64_t ticks) {
    boost::asio::post(loop(), [held = anchor, ticks] {
        std::lock_guard<std::mutex> lock(held->mutex);
        if (held->task != nullptr) held->task->ran_elsewhere(ticks);
    });
}

void Task::stop_all() {
    // The loop is passed only while the shared scheduler runs; otherwise a marker posted to it
    // would never run and the wait would never end.
    stop_tasks(shared_task_registry(), Scheduler::running() ? &scheduler_context() : nullptr);
}

// ---- scheduler thread ------------------------------------------------------------------------

void Task::set_state(State new_state) {
    state.store(new_state);
    if (events.empty()) return;
    // In Stopping the worker is still changing the figures, so a full snapshot would read them
    // while they are written.
    if (new_state != Stopping) {
        // No worker runs: the figures are those of the last run.
        events.deliver(*this, snapshot(TaskEvent::state, {}));
        return;
    }
    // The worker is changing the figures right now: only what this thread owns.
    TaskSnapshot shot;
    shot.event = TaskEvent::state;
    shot.state = new_state;
    shot.last_time = last_time;
    shot.next_time = next_time;
    shot.name = name;
    events.deliver(*this, shot);
}

void Task::arm_due_timer() {
    // The seconds are widened to 64 bits before the multiply; a 3600-second interval sets the due
    // time 3600 seconds after last_time.
    next_time = last_time + static_cast<int64_t>(interval.seconds) * kTicksPerSecond;
    timers->due.expires_at(time_point_of(next_time));
    // A wait from an earlier arm carries an older number and is ignored when it fires.
    const uint64_t generation = ++due_generation;
    timers->due.async_wait([held = anchor, generation](const boost::system::error_code& error) {
        if (error) return;
        std::lock_guard<std::mutex> lock(held->mutex);
        Task* task = held->task;
        // The wait also ends early if the state has left Scheduled, for example after run_now or
        // stop.
        if (task == nullptr || task->due_generation != generation ||
            task->state.load() != Scheduled)
            return;
        task->begin_run();
    });
}

void Task::ran_elsewhere(int64_t ticks) {
    // A report no newer than the task's own last run changes nothing.
    if (ticks <= last_time) return;
    switch (state.load()) {
        case Scheduled:
            last_time = ticks;
            arm_due_timer();  // a new generation: the old wait finds itself stale
            set_state(Scheduled);
            break;
        case Idle:
            last_time = ticks;
            next_time = last_time;  // as an ended manual run leaves it
            set_state(Idle);
            break;
        default:
            break;  // its own run ends later and counts then
    }
}

void Task::schedule() {
    if (state.load() != Pending) return;
    // A fixed task that has run before waits for its due time, which fires at once if that time
    // has passed. A first run, or a manual task, begins now.
    if (last_time != 0 && interval.kind == Interval::fixed) {
        arm_due_timer();
        set_state(Scheduled);
    } else {
        begin_run();
    }
}

void Task::run_now() {
    switch (state.load()) {
        case Scheduled:
            // cancel() cannot recall a wait that has already completed, so the generation is
            // raised as well and that handler finds itself stale.
            ++due_generation;
            timers->due.cancel();
            begin_run();
            break;
        case Idle:
            begin_run();
            break;
        default:
            break;
    }
}

void Task::stop() {
    switch (state.load()) {
        case Scheduled:
            ++due_generation;
            timers->due.cancel();
            set_state(Idle);
            break;
        case Running:
            // The worker sees the request through its token; finish moves the task to Idle once
            // the worker ends.
            request_run_stop();
            set_state(Stopping);
            break;
        default:
            break;
    }
}

// A stop source stays stopped once requested, so each run gets a new one. The mutex keeps
// request_stop from reaching the source while it is replaced.
void Task::new_stop_source() {
    std::lock_guard<std::mutex> lock(stop_mutex);
    stop_source = std::stop_source();
    run_token = stop_source.get_token();
}

void Task::request_run_stop() {
    std::lock_guard<std::mutex> lock(stop_mutex);
    stop_source.request_stop();
}

void Task::arm_tick() {
    timers->tick.expires_after(kTickPeriod);
    timers->tick.async_wait(
        [held = anchor, generation = tick_generation](const boost::system::error_code& error) {
            if (error) return;
            std::lock_guard<std::mutex> lock(held->mutex);
            Task* task = held->task;
            if (task == nullptr || task->tick_generation != generation) return;
            task->progress_due.fetch_or(1);
            task->arm_tick();
        });
}

void Task::begin_run() {
    new_stop_source();
    set_state(Running);
    // Raised before arming, so a tick wait left from an earlier run is stale.
    ++tick_generation;
    arm_tick();
    try {
        // If the thread cannot be created, the run ends at once as failed, with no worker.
        runner = std::thread([this] { thread_body(); });
    } catch (const std::system_error& e) {
        report_bug(STOWBOX_MODULE, __LINE__, e.what());
        result = failed;
        finish();
    }
}

void Task::finish() {
    // The thread's last act was to post this: the join waits only for its exit.
    if (runner.joinable()) runner.join();
    ++tick_generation;
    timers->tick.cancel();
    if (state.load() == Running) last_time = now_ticks();
    if (state.load() != Stopping && interval.kind == Interval::fixed) {
        arm_due_timer();
        set_state(Scheduled);
    } else {
        next_time = last_time;
        set_state(Idle);
    }
}

// ---- worker thread ---------------------------------------------------------------------------

void Task::thread_body() {
    // Lowers the worker thread's priority before the job starts.
    if (priority == Priority::low) lower_current_thread_priority();
    execute();
    // The last use of this object on this thread: once finish() has run, the
    // owner may destroy the task.
    post_to_scheduler(&Task::finish);
}

Status Task::run_here() {
    int32_t expected = Idle;
    // run_here goes straight from Idle to Running with no Pending step. Only an Idle task can be
    // run here.
    if (!state.compare_exchange_strong(expected, Running))
        throw std::logic_error("the task is not idle");
    new_stop_source();
    // No loop timer ticks for this run, so progress_is_due compares the steady clock with
    // next_tick instead.
    ticks_by_clock = true;
    next_tick = std::chrono::steady_clock::now() + kTickPeriod;
    set_state(Running);
    execute();
    {
        // Shares here_mutex with request_stop, so a stop cannot act while the run moves the task
        // back to Idle.
        std::lock_guard<std::mutex> lock(here_mutex);
        if (state.load() == Running) last_time = now_ticks();
        next_time = last_time;
        ticks_by_clock = false;
        set_state(Idle);
    }
    return run_status();
}

void Task::request_stop() {
    std::lock_guard<std::mutex> lock(here_mutex);
    // Only a Running task is stopped; the state is checked under the same mutex that run_here
    // holds when it ends the run.
    if (state.load() == Running) stop();
}

void Task::execute() {
    // The figures are reset at the start of each run, so listeners see them begin again from zero.
    result = ok;
    failure.clear();
    phase = counting;
    total_count = total_bytes = done_count = done_bytes = 0;
    // Waits and computations deep below the run end early on a stop.
    const InterruptionScope stop_ends_waits([token = run_token] { return token.stop_requested(); });
    JobContext context{nullptr, run_token, *this, priority};
    const Job open_run_close = [this](JobContext&) {
        open();
        run();
        return Status(ok);
    };
    // A task given a job runs only that job. Otherwise it runs open then run, and close follows
    // separately.
    const Status status = run_job(job ? job : open_run_close, context);
    result = status.code();
    // `failure` is set only when the status carries a message; it was cleared at the start of the
    // run.
    if (!status.message().empty()) failure = status.describe();
    if (job) return;
    // An error in close is swallowed, so it cannot replace the run's own result.
    try {
        close();
    } catch (...) {
    }
}

TaskSnapshot Task::snapshot(TaskEvent event, const std::string& text) const {
    TaskSnapshot shot;
    shot.event = event;
    shot.state = state.load();
    shot.phase = phase;
    shot.result = result;
    shot.failure = failure;
    shot.total_count = total_count;
    shot.total_bytes = total_bytes;
    shot.done_count = done_count;
    shot.done_bytes = done_bytes;
    shot.last_time = last_time;
    shot.next_time = next_time;
    shot.name = name;
    shot.text = text;
    return shot;
}

void Task::send(TaskEvent event, const std::string& text) {
    if (!events.empty()) events.deliver(*this, snapshot(event, text));
}

bool Task::progress_is_due() {
    // fetch_and clears the tick's bit and returns its old value in one step, so each tick yields
    // at most one report.
    if (progress_due.fetch_and(~1u) & 1u) return true;
    if (!ticks_by_clock) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_tick) return false;
    // In a run driven by the clock, the next report falls due one tick period after this one.
    next_tick = now + kTickPeriod;
    return true;
}

void Task::add_total(uint64_t count, uint64_t bytes) {
    total_count += count;
    total_bytes += bytes;
    if (progress_is_due()) send(TaskEvent::totals, current_text);
}

void Task::add_done(uint64_t count, uint64_t bytes) {
    done_count += count;
    done_bytes += bytes;
    if (progress_is_due()) send(TaskEvent::progress, current_text);
}

void Task::notify(const std::string& text, bool force) {
    const bool due = progress_is_due();
    if (force || due) send(TaskEvent::progress, text);
}

void Task::set_phase(int32_t new_phase) {
    // Listeners get the final figures of the phase that ends.
    send(phase == counting ? TaskEvent::totals : TaskEvent::progress, current_text);
    phase = new_phase;
}

void Task::check_stop() const {
    // Throws once the run is asked to stop, either through its token or because the state has left
    // Running.
    if (state.load() != Running || run_token.stop_requested()) STOWBOX_THROW(stopped, 0);
}

}  // namespace backup
