// A job: the work of one run, a function of its context that returns its
// result. Where it runs (a task's thread under the scheduler, or the caller's
// thread for a one-off command) and what came before and after it (schedule,
// states, events, persistence) are the caller's business, not the job's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "src/base/status.h"

namespace backup {

class Repository;

// `low`: nice 19 and the lowest I/O priority, as the service and the desktop
// run their work; `inherited`: the priority of the thread that runs the job,
// for a front whose user waits for it.
enum class JobPriority { low, inherited };

// Where a job's figures go; a task turns them into its listeners' events.
class ProgressSink {
  public:
    virtual ~ProgressSink() = default;
    virtual void add_total(uint64_t count, uint64_t bytes) = 0;
    virtual void add_done(uint64_t count, uint64_t bytes) = 0;
    // A note on the item in work; `force` sends it even between ticks.
    virtual void notify(const std::string& text, bool force) = 0;
    virtual void set_phase(int32_t phase) = 0;
};

// A sink that keeps nothing, for a job run where no one follows it.
class NoProgress : public ProgressSink {
  public:
    void add_total(uint64_t, uint64_t) override {}
    void add_done(uint64_t, uint64_t) override {}
    void notify(const std::string&, bool) override {}
    void set_phase(int32_t) override {}
};

struct JobContext {
    // The repository the job works on; null when the job opens the default one.
    std::shared_ptr<Repository> repo;
    std::stop_token stop;
    ProgressSink& progress;
    JobPriority priority = JobPriority::low;

    bool stop_requested() const { return stop.stop_requested(); }
    // For code that still ends a run by unwinding: throws Exception(stopped)
    // once a stop was asked.
    void check_stop() const;
};

using Job = std::function<Status(JobContext&)>;

// Runs `job` on the calling thread. An Exception becomes its Status (its
// code and words; a system error behind it is reported as a bug unless it is
// a catalogue's), any other exception `failed` with its words. The caller
// sets the thread's priority.
Status run_job(const Job& job, JobContext& context);

}  // namespace backup
