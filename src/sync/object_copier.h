// Objects moved from one repository to another in the order they are handed
// in (children first), without a round trip per object: the destination is
// asked which ids it holds a batch at a time, and when either side serves
// several requests at once (a peer over several connections) that many
// transfers are in flight, each read while others are written. An
// object that names others (an index, a listing) is written only after
// everything handed in before it is in the destination, so an object's
// presence there still implies its whole subtree's.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "src/content/job_queue.h"
#include "src/content/repo.h"
#include "src/task/task.h"

namespace backup {

class ObjectCopier {
  public:
    // Lookups asked of the destination at once.
    static constexpr size_t kBatch = 64;

    ObjectCopier(const Task& task, Repository& source, Repository& destination);
    // Drops what has not started and waits for what has.
    ~ObjectCopier();
    ObjectCopier(const ObjectCopier&) = delete;
    ObjectCopier& operator=(const ObjectCopier&) = delete;

    // Queues one object; `names_others` for an index or a listing. Throws,
    // once, the failure of an object handed in earlier (what was queued
    // then is dropped, so nothing naming it is written), or `stopped`.
    void add(const Id& id, bool names_others);
    // Until every queued object is in the destination; throws as add().
    void finish();

  private:
    struct Wanted {
        Id id;
        bool names_others;
    };
    void flush();
    void post(std::function<void()> job, bool after_earlier);
    // One queued object: written when absent, replaced by a shorter form.
    void run_settling(const Id& id, bool present);
    void transfer(const Id& id, bool replace);
    bool source_is_shorter(const Id& id);
    bool in_hand(const Id& id);
    void settled(const Id& id);

    const Task& task_;
    Repository& source_;
    Repository& destination_;
    // Written directly when the destination takes writes from several
    // threads, else through the façade's one writer.
    bool direct_writes_;
    std::vector<Wanted> batch_;
    std::mutex in_flight_mutex_;
    std::set<Id> in_flight_;  // queued or being copied
    JobQueue jobs_;
};

}  // namespace backup
