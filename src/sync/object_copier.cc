#include "src/sync/object_copier.h"

#include <algorithm>

#include "src/base/exception.h"
#include "src/content/buffer_pool.h"
#include "src/content/worker_count.h"
#include "src/sync/envelope_copy.h"

namespace backup {

namespace {

// Transfers in flight: as many as the busier side serves at once, but no
// more than the workers this process runs (--threads, the cores it may use):
// on two busy cores more threads only took turns.
unsigned lanes_between(Repository& source, Repository& destination) {
    const unsigned served = std::max({1u, source.objects().parallel_requests(),
                                      destination.objects().parallel_requests()});
    return std::min(served, worker_count());
}

}  // namespace

ObjectCopier::ObjectCopier(const Task& task, Repository& source, Repository& destination)
    : task_(task),
      source_(source),
      destination_(destination),
      direct_writes_(destination.objects().parallel_requests() > 1),
      jobs_(lanes_between(source, destination), JobQueue::Failure::once) {
    batch_.reserve(kBatch);
}

ObjectCopier::~ObjectCopier() = default;

bool ObjectCopier::in_hand(const Id& id) {
    if (std::any_of(batch_.begin(), batch_.end(), [&](const Wanted& w) { return w.id == id; }))
        return true;
    std::lock_guard<std::mutex> lock(in_flight_mutex_);
    return in_flight_.count(id) != 0;
}

void ObjectCopier::settled(const Id& id) {
    std::lock_guard<std::mutex> lock(in_flight_mutex_);
    in_flight_.erase(id);
}

void ObjectCopier::add(const Id& id, bool names_others) {
    // An object met again while its first copy is under way is not sent
    // twice; one already copied is found in the destination.
    if (in_hand(id)) return;
    batch_.push_back({id, names_others});
    if (names_others || batch_.size() >= kBatch) flush();
}

void ObjectCopier::finish() {
    flush();
    jobs_.wait();
}

void ObjectCopier::post(std::function<void()> job, bool after_earlier) {
    try {
        jobs_.post(std::move(job), after_earlier);
    } catch (...) {
        // A failure dropped every queued job: their ids must be looked up
        // afresh if met again.
        std::lock_guard<std::mutex> lock(in_flight_mutex_);
        in_flight_.clear();
        throw;
    }
}

void ObjectCopier::flush() {
    if (batch_.empty()) return;
    std::vector<Wanted> wanted;
    wanted.swap(batch_);
    batch_.reserve(kBatch);
    std::vector<Id> ids;
    ids.reserve(wanted.size());
    for (const Wanted& w : wanted) ids.push_back(w.id);
    const std::vector<bool> present = destination_.objects().exists_many(ids);
    {
        std::lock_guard<std::mutex> lock(in_flight_mutex_);
        in_flight_.insert(ids.begin(), ids.end());
    }
    for (size_t i = 0; i < wanted.size(); ++i) {
        const Wanted& w = wanted[i];
        const bool there = present[i];
        // Only a write must wait: a replaced object was there all along.
        post([this, id = w.id, there] { run_settling(id, there); }, w.names_others && !there);
    }
}

void ObjectCopier::run_settling(const Id& id, bool present) {
    struct Settle {
        ObjectCopier& copier;
        const Id& id;
        ~Settle() { copier.settled(id); }
    } settle{*this, id};
    task_.check_stop();
    if (!present)
        transfer(id, false);
    else if (source_is_shorter(id))
        transfer(id, true);
}

void ObjectCopier::transfer(const Id& id, bool replace) {
    BufferLease buffer = buffer_pool().take();
    uint64_t length = kMaxEnvelope;
    source_.read_raw(buffer.envelope(), length, id);
    ObjectWriter* store = destination_.object_writer();
    Status s = ok;
    if (direct_writes_ && store != nullptr)
        s = replace ? store->replace_raw(buffer.envelope(), length, id)
                    : store->write_raw(buffer.envelope(), length, id);
    else
        s = replace ? destination_.replace_raw(buffer.envelope(), length, id)
                    : destination_.write_raw(buffer.envelope(), length, id);
    if (s != ok) STOWBOX_THROW(s, 0);
}

// Only a compressed source envelope can be shorter than the destination's:
// an uncompressed one is the longest form of its content.
bool ObjectCopier::source_is_shorter(const Id& id) {
    const ObjectHeader ours = read_header(source_, id);
    return ours.compressed && ours.total_length < stored_length(destination_, id);
}

}  // namespace backup
