// The small executor under TaskEx: a Service lists Work items, each owned by
// a Worker; run() invokes listed work of ready workers until none is left.
#pragma once

#include <atomic>
#include <boost/intrusive/list.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "rtl/func.h"

namespace rtl {

class Service;
class Worker;

class Work : public boost::intrusive::list_base_hook<> {
  public:
    Work(Worker& owner, Func<void(Worker&)> callback)
        : owner(owner), callback(std::move(callback)) {}
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;

    void invoke() { callback(owner); }

    Worker& owner;

  private:
    Func<void(Worker&)> callback;
};

class Worker {
  public:
    explicit Worker(Service& service) : service(service) {}
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    Service& service;
    std::atomic<bool> ready{true};
};

class Service {
  public:
    Service() = default;
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Appends the work; a work already listed stays where it is.
    void post(Work& work);
    // Invokes listed work of ready workers, one at a time, outside the
    // mutex; returns when nothing listed is ready.
    void run();
    // Waits until some work of a ready worker is listed or the time is up.
    bool wait_ready(std::chrono::milliseconds timeout);
    // Unlists the work if it is listed.
    void cancel(Work& work);

  private:
    Work* take_ready();  // mutex held

    std::mutex mutex;
    std::condition_variable listed;
    boost::intrusive::list<Work> works;
};

}  // namespace rtl
