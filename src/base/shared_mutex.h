// A reader-writer mutex that any thread may unlock. The repository's guards
// are taken on one thread and sometimes let go on another (a guard handed
// back through a future); pthread's rwlock ties a write lock to the thread
// that took it and treats another thread's unlock as a reader leaving.
// Readers never wait for a writer that only waits: a writer waits for the
// last reader to leave, who wakes it.
#pragma once

#include <condition_variable>
#include <mutex>

namespace backup {

class SharedMutex {
  public:
    void lock() {
        std::unique_lock<std::mutex> hold(state_);
        changed_.wait(hold, [this] { return !writer_ && readers_ == 0; });
        writer_ = true;
    }
    bool try_lock() {
        std::lock_guard<std::mutex> hold(state_);
        if (writer_ || readers_ != 0) return false;
        writer_ = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard<std::mutex> hold(state_);
            writer_ = false;
        }
        changed_.notify_all();
    }
    void lock_shared() {
        std::unique_lock<std::mutex> hold(state_);
        changed_.wait(hold, [this] { return !writer_; });
        ++readers_;
    }
    bool try_lock_shared() {
        std::lock_guard<std::mutex> hold(state_);
        if (writer_) return false;
        ++readers_;
        return true;
    }
    void unlock_shared() {
        bool last;
        {
            std::lock_guard<std::mutex> hold(state_);
            last = --readers_ == 0;
        }
        if (last) changed_.notify_all();
    }

  private:
    std::mutex state_;
    std::condition_variable changed_;
    bool writer_ = false;
    unsigned readers_ = 0;
};

}  // namespace backup
