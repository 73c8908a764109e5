// Decoding ahead of a reader: a file read from start to end (cp, cat,
// grep) asks for the block after the one it is in while it copies out of
// that one, so the next block is decoded, or being decoded, when the
// reader gets there. A few threads of its own; at most `depth` jobs wait
// and any beyond are dropped (reading ahead is only a guess).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace backup {

class ReadAhead {
  public:
    using Job = std::function<void()>;

    ReadAhead(unsigned threads, size_t depth);
    // Drops the waiting jobs; a running one is told to stop through its
    // thread's interruption check, and is waited for.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Runs `job` on one of the threads unless `depth` jobs already wait. A
    // job's exception is dropped: the reader meets the failure itself.
    void post(Job job);

  private:
    void serve();

    const size_t depth_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool ending_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace backup
