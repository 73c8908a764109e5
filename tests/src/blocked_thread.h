// Waiting until another thread of this process is really waiting (blocked in
// a lock, a condition or a polling sleep), read from /proc. A check that
// something has not happened yet is made after this, never after a fixed
// pause, which proves nothing when the other thread has not run at all.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace backup::test {

// The calls a thread waits in: a mutex or condition, a polling sleep, a lock file.
inline bool is_wait_call(long call) {
    return call == SYS_futex || call == SYS_clock_nanosleep || call == SYS_flock
#ifdef SYS_nanosleep
           || call == SYS_nanosleep
#endif
        ;
}

// The system call thread TID is blocked in, -1 while it runs, -2 once it is gone.
inline long blocked_call(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string first;
    if (!(in >> first)) return -2;
    if (first == "running") return -1;
    return std::stol(first);
}

// A thread waiting for bytes from a socket or a pipe.
inline bool is_read_call(long call) {
    return call == SYS_read || call == SYS_recvfrom || call == SYS_recvmsg || call == SYS_ppoll
#ifdef SYS_poll
           || call == SYS_poll
#endif
        ;
}

// A thread waiting for a mutex or a condition.
inline bool is_lock_call(long call) { return call == SYS_futex; }

// Every thread of this process now.
inline std::vector<pid_t> process_threads() {
    std::vector<pid_t> tids;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        tids.push_back(static_cast<pid_t>(std::stol(e.path().filename().string())));
    return tids;
}

// Waits until one of THREADS is blocked in a call `waits_in` accepts, or
// `happened` (what must not happen yet) holds, or they are all gone; true
// only in the first case. Gives up after `limit`, which only a fault reaches.
inline bool wait_until_waiting(const std::vector<pid_t>& threads,
                               const std::function<bool()>& happened,
                               bool (*waits_in)(long) = is_wait_call,
                               std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (happened()) return false;
        bool any_left = false;
        for (const pid_t tid : threads) {
            const long call = blocked_call(tid);
            if (waits_in(call)) return true;
            any_left = any_left || call != -2;
        }
        if (!any_left) return false;
        std::this_thread::yield();
    }
    return false;
}

inline bool wait_until_waiting(pid_t tid, const std::function<bool()>& happened) {
    return wait_until_waiting(std::vector<pid_t>{tid}, happened);
}

// The calling thread's id, for another thread to watch.
inline pid_t this_thread_id() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// Publishes a thread's id once it runs; the watcher waits for it.
class ThreadId {
  public:
    void publish() { tid_ = this_thread_id(); }
    pid_t get() const {
        while (tid_ == 0) std::this_thread::yield();
        return tid_;
    }

  private:
    std::atomic<pid_t> tid_{0};
};

}  // namespace backup::test
