/*
 * Starts threads that each take on the starting thread's priority and stop check and then run the
 * shared loop. Joining waits for them all.
 */
#include "src/content/worker_crew.h"

#include "src/platform/interruption.h"
#include "src/platform/thread_priority.h"

namespace backup {

WorkerCrew::WorkerCrew(unsigned threads, const std::function<void()>& loop) {
    const ThreadPriority priority = current_thread_priority();
    const std::function<bool()> check = current_interruption_check();
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i)
        threads_.emplace_back([priority, check, loop] {
            apply_thread_priority(priority);
            const InterruptionScope scope(check);
            loop();
        });
}

void WorkerCrew::join() {
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
    // Clearing the list makes a later join, such as the destructor's after an explicit one, do
    // nothing.
    threads_.clear();
}

}  // namespace backup
