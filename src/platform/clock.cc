/*
 * Implements the two clocks. SystemClock forwards each call to std::chrono and the standard
 * condition wait. ManualClock keeps both times under its own mutex and changes them only in
 * advance() and set_wall(). Sleepers block on moved_, and timed waiters register their own
 * condition variable in waiters_ through enter() and leave(), so wake_all_locked() can wake each
 * of them when the time moves. waiting_ counts both kinds, and every change to it notifies moved_;
 * await_waiting() watches that, so a test advances the clock only once the code under test has
 * begun to wait.
 */
#include "src/platform/clock.h"

#include <thread>

namespace backup {

Clock::WallTime SystemClock::wall_now() const {
    return std::chrono::system_clock::now();
}

Clock::SteadyTime SystemClock::steady_now() const {
    return std::chrono::steady_clock::now();
}

void SystemClock::sleep_until(SteadyTime deadline) {
    std::this_thread::sleep_until(deadline);
}

bool SystemClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                             SteadyTime deadline, const std::function<bool()>& ready) {
    return changed.wait_until(lock, deadline, ready);
}

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

ManualClock::ManualClock(WallTime wall) : wall_(wall) {}

Clock::WallTime ManualClock::wall_now() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return wall_;
}

Clock::SteadyTime ManualClock::steady_now() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return steady_;
}

void ManualClock::sleep_until(SteadyTime deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counted and announced before blocking, so a test's await_waiting() returns only when this
    // thread is about to release mutex_ inside the wait, and an advance() made after that still
    // reaches it.
    ++waiting_;
    moved_.notify_all();
    moved_.wait(lock, [&] { return steady_ >= deadline; });
    --waiting_;
    moved_.notify_all();
}

bool ManualClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                             SteadyTime deadline, const std::function<bool()>& ready) {
    struct Registration {
        ManualClock& clock;
        std::condition_variable* waiter;
        ~Registration() { clock.leave(waiter); }
    };
    enter(&changed);
    // Built right after enter(), its destructor runs leave() on every way out, a throwing ready()
    // included, so waiters_ keeps no pointer to the condition of a finished wait.
    const Registration registered{*this, &changed};
    bool result = ready();
    // The deadline is checked against the manual steady time, so only advance() can end the wait
    // by timeout; real time passing in wait_for never does.
    while (!result && steady_now() < deadline) {
        // advance() wakes `changed` without the caller's mutex, so its
        // notice can fall between the check above and this wait: a short
        // real wait bounds what such a miss costs.
        changed.wait_for(lock, std::chrono::milliseconds(5));
        result = ready();
    }
    return result;
}

void ManualClock::advance(Duration span) {
    std::lock_guard<std::mutex> lock(mutex_);
    steady_ += span;
    // steady_clock's duration may have another period than system_clock's, so the span is
    // converted; duration_cast truncates toward zero when the periods differ.
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(span);
    wake_all_locked();
}

void ManualClock::set_wall(WallTime wall) {
    std::lock_guard<std::mutex> lock(mutex_);
    wall_ = wall;
    wake_all_locked();
}

size_t ManualClock::waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
}

bool ManualClock::await_waiting(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return moved_.wait_for(lock, limit, [&] { return waiting_ >= count; });
}

void ManualClock::enter(std::condition_variable* waiter) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++waiting_;
    waiters_.insert(waiter);
    moved_.notify_all();
}

// Under the clock's mutex, so advance() never notifies a condition its
// waiter has already left (and may have destroyed).
void ManualClock::leave(std::condition_variable* waiter) {
    std::lock_guard<std::mutex> lock(mutex_);
    --waiting_;
    waiters_.erase(waiters_.find(waiter));
    moved_.notify_all();
}

void ManualClock::wake_all_locked() {
    for (std::condition_variable* waiter : waiters_) waiter->notify_all();
    moved_.notify_all();
}

}  // namespace backup
