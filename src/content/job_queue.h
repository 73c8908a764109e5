// A bounded queue of jobs run by a crew of workers: posting waits while
// `limit` jobs are queued or running, so memory stays bounded by the worker
// count. A job posted `after_earlier` starts only once every job posted
// before it has finished well (an index or a listing is stored only after
// everything it names). On the first failure the jobs not yet started are
// dropped; post() or wait() throw it on the posting thread once no job runs
// any more. A lasting queue keeps throwing it; otherwise it is thrown once
// and the queue takes new jobs again. With one worker every job runs at
// once on the posting thread, exactly the serial path.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "src/content/worker_crew.h"

namespace backup {

class JobQueue {
  public:
    using Job = std::function<void()>;
    enum class Failure { lasting, once };
    explicit JobQueue(unsigned workers, Failure failure = Failure::lasting);
    // Drops what has not started and waits for what has.
    ~JobQueue();
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    unsigned workers() const { return workers_; }
    void post(Job job, bool after_earlier = false);
    // Until every posted job has finished; throws the first failure.
    void wait();
    // Until no job runs or waits; failures stay for post() and wait().
    void drain() noexcept;

  private:
    struct Entry {
        uint64_t number;
        bool after_earlier;
        Job job;
    };
    void work();
    bool take(Entry& entry);  // lock held; false when there is nothing to start
    // Lock held: once no job runs, throws the failure if there is one.
    void settle(std::unique_lock<std::mutex>& lock);

    unsigned workers_;
    Failure failure_kind_;
    size_t limit_;
    std::mutex mutex_;
    // Workers wait on `ready_` and are woken one per job; the posting thread
    // waits on `ended_` for room or for the end. Waking every thread at each
    // step cost more than a small job itself.
    std::condition_variable ready_;
    std::condition_variable ended_;
    std::deque<Entry> queued_;
    std::set<uint64_t> unfinished_;  // queued or running
    uint64_t next_number_ = 0;
    std::exception_ptr failure_;
    bool closing_ = false;
    std::unique_ptr<WorkerCrew> crew_;
};

}  // namespace backup
