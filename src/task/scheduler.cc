/*
 * Runs one event-loop thread per Scheduler. The shared scheduler uses the process-wide loop and
 * task registry, and only one may exist at a time; an Own scheduler builds both for itself. A work
 * guard keeps the loop running while it has nothing to do, and the destructor drops the guard,
 * stops the loop and joins the thread. stop_tasks keeps posting stops until every task is Idle,
 * then waits on a posted marker so those stops have run.
 */
#include "src/task/scheduler.h"

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <stdexcept>

#include "src/platform/report.h"
#include "src/task/task.h"
#include "src/task/task_registry.h"

namespace backup {
namespace {

// Set by the shared constructor and cleared by its destructor; the exchange makes a second shared
// Scheduler throw while one exists.
std::atomic<bool> g_running{false};  // the shared scheduler's

}  // namespace

struct Scheduler::KeepAlive {
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
};

boost::asio::io_context& scheduler_context() {
    // A function-local static, so tasks can post to it before any Scheduler exists and the
    // handlers wait in its queue.
    static boost::asio::io_context context(1);
    return context;
}

Scheduler::Scheduler()
    : shared_(true), context_(&scheduler_context()), tasks_(&shared_task_registry()) {
    if (g_running.exchange(true)) throw std::logic_error("a scheduler is already running");
    // An earlier shared Scheduler's destructor stopped this same context, and a stopped context
    // returns from run() at once until it is restarted.
    context_->restart();
    start_thread();
}

Scheduler::Scheduler(Own)
    : shared_(false),
      own_context_(std::make_unique<boost::asio::io_context>(1)),
      own_tasks_(std::make_unique<TaskRegistry>()),
      context_(own_context_.get()),
      tasks_(own_tasks_.get()) {
    start_thread();
}

void Scheduler::start_thread() {
    boost::asio::io_context& context = *context_;
    keep_alive.reset(new KeepAlive{boost::asio::make_work_guard(context)});
    // The context is captured by reference; the destructor joins this thread before an own context
    // can be freed.
    thread = std::thread([&context] {
        while (true) {
            try {
                // run() returns only after stop(), since the guard keeps it from running out of
                // work. A throwing handler unwinds out of run(), so the loop reports it and enters
                // run() again.
                context.run();
                return;
            } catch (const std::exception& e) {
                // A handler must not end the loop that every task depends on.
                report_bug(STOWBOX_MODULE, __LINE__, e.what());
            } catch (...) {
                report_bug(STOWBOX_MODULE, __LINE__, "a handler threw a value of an unknown type");
            }
        }
    });
}

Scheduler::~Scheduler() {
    // Dropping the guard ends the loop only once its queue is empty; stop() ends it at once and
    // leaves queued handlers for a later run.
    keep_alive.reset();
    context_->stop();
    thread.join();
    // Only the shared scheduler holds the flag; an Own scheduler never set it.
    if (shared_) g_running.store(false);
}

void Scheduler::stop_all() {
    stop_tasks(*tasks_, context_);
}

bool Scheduler::running() {
    return g_running.load();
}

void stop_tasks(TaskRegistry& tasks, boost::asio::io_context* loop) {
    while (true) {
        bool all_idle = true;
        // Stops are posted on every pass, because a stop reaching a Pending task does nothing and
        // that task may be Scheduled or Running by the next pass.
        tasks.for_each([](Task& task) { task.post_stop(); });
        tasks.for_each([&](Task& task) { all_idle = all_idle && task.state.load() == Task::Idle; });
        if (all_idle) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Let the stops just posted run, so that none reaches a task after its
    // owner destroyed it.
    if (loop == nullptr) return;
    std::promise<void> drained;
    // The loop has one thread, so this marker runs after the stops posted above.
    boost::asio::post(*loop, [&drained] { drained.set_value(); });
    drained.get_future().wait();
}

}  // namespace backup
