#include "src/task/scheduler.h"

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <stdexcept>

#include "src/platform/report.h"


namespace backup {
namespace {

std::atomic<bool> g_running{false};

}  // namespace

struct Scheduler::KeepAlive {
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
};

boost::asio::io_context& scheduler_context() {
    static boost::asio::io_context context(1);
    return context;
}

Scheduler::Scheduler() {
    if (g_running.exchange(true)) throw std::logic_error("a scheduler is already running");
    boost::asio::io_context& context = scheduler_context();
    context.restart();
    keep_alive.reset(new KeepAlive{boost::asio::make_work_guard(context)});
    thread = std::thread([&context] {
        while (true) {
            try {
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
    keep_alive.reset();
    scheduler_context().stop();
    thread.join();
    g_running.store(false);
}

bool Scheduler::running() {
    return g_running.load();
}

}  // namespace backup
