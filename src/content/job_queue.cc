#include "src/content/job_queue.h"

#include <algorithm>

namespace backup {

JobQueue::JobQueue(unsigned workers, Failure failure)
    : workers_(std::max(1u, workers)), failure_kind_(failure), limit_(workers_ + 1) {
    if (workers_ > 1) crew_ = std::make_unique<WorkerCrew>(workers_, [this] { work(); });
}

JobQueue::~JobQueue() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        for (const Entry& e : queued_) unfinished_.erase(e.number);
        queued_.clear();
    }
    ready_.notify_all();
    ended_.notify_all();
    crew_.reset();
}

void JobQueue::settle(std::unique_lock<std::mutex>& lock) {
    ended_.wait(lock, [&] { return unfinished_.empty(); });
    if (!failure_) return;
    std::exception_ptr failure = failure_;
    if (failure_kind_ == Failure::once) failure_ = nullptr;
    std::rethrow_exception(failure);
}

void JobQueue::post(Job job, bool after_earlier) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!crew_) {
        settle(lock);
        lock.unlock();
        try {
            job();
        } catch (...) {
            if (failure_kind_ == Failure::lasting) failure_ = std::current_exception();
            throw;
        }
        return;
    }
    ended_.wait(lock, [&] { return failure_ || unfinished_.size() < limit_; });
    if (failure_) settle(lock);
    const uint64_t number = next_number_++;
    unfinished_.insert(number);
    queued_.push_back({number, after_earlier, std::move(job)});
    lock.unlock();
    ready_.notify_one();
}

void JobQueue::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    settle(lock);
}

void JobQueue::drain() noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait(lock, [&] { return unfinished_.empty(); });
}

bool JobQueue::take(Entry& entry) {
    for (auto it = queued_.begin(); it != queued_.end(); ++it) {
        if (it->after_earlier && *unfinished_.begin() != it->number) continue;
        entry = std::move(*it);
        queued_.erase(it);
        return true;
    }
    return false;
}

void JobQueue::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        Entry entry;
        ready_.wait(lock, [&] { return closing_ || take(entry); });
        if (!entry.job) return;  // closing, nothing taken
        std::exception_ptr error;
        if (!failure_) {
            lock.unlock();
            try {
                entry.job();
            } catch (...) {
                error = std::current_exception();
            }
            entry.job = nullptr;  // what it holds goes before the job counts as done
            lock.lock();
        }
        if (error && !failure_) failure_ = error;
        unfinished_.erase(entry.number);
        // After a failure nothing else runs: what is queued is dropped.
        if (failure_) {
            for (const Entry& e : queued_) unfinished_.erase(e.number);
            queued_.clear();
        }
        ended_.notify_all();  // the posting thread, and whoever waits for the end
        // A job waiting for every earlier one may start now; a worker that
        // finds nothing it may start waits for the next end.
        if (!queued_.empty()) ready_.notify_one();
    }
}

}  // namespace backup
