// The threads of one bulk step: each runs the same loop until it returns,
// at the priority of the thread that started the crew (a service worker's
// nice 19 and low I/O class carry over) and answering the same stop and
// yield checks. Joined when the crew ends.
#pragma once

#include <functional>
#include <thread>
#include <vector>

namespace backup {

class WorkerCrew {
  public:
    WorkerCrew(unsigned threads, const std::function<void()>& loop);
    ~WorkerCrew() { join(); }
    WorkerCrew(const WorkerCrew&) = delete;
    WorkerCrew& operator=(const WorkerCrew&) = delete;
    void join();

  private:
    std::vector<std::thread> threads_;
};

}  // namespace backup
