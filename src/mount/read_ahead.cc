/*
 * Runs guessed work on a fixed set of threads fed by a bounded queue under one mutex: post adds a
 * job unless the queue is full or ending and wakes one thread, each thread waits for work and runs
 * it outside the lock, and the destructor sets ending_, drops the waiting jobs, wakes all threads
 * and joins them.
 */
#include "src/mount/read_ahead.h"

#include "src/platform/interruption.h"

namespace backup {

ReadAhead::ReadAhead(unsigned threads, size_t depth) : depth_(depth) {
    // Threads start in the body, after every member is initialised, so serve sees a ready mutex
    // and queue.
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { serve(); });
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
        // Waiting jobs are dropped and never run.
        jobs_.clear();
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void ReadAhead::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        // A full queue or an ending pool drops the job without running it.
        if (ending_ || jobs_.size() >= depth_) return;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void ReadAhead::serve() {
    // A job waiting for the repository folder ends when reading ahead does.
    InterruptionScope scope([this] {
        std::lock_guard lock(mutex_);
        return ending_;
    });
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
            // Ending wins even over waiting jobs, so none starts after the destructor begins.
            if (ending_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            // Run without the lock, so posting and other threads go on meanwhile.
            job();
        } catch (...) {
        }
    }
}

}  // namespace backup
