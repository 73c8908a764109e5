/*
 * Maps each object store call to one request on a link leased from the pool, with at_peer turning
 * socket and library failures into errors that name the peer. Single calls hold one lease for the
 * request's duration. exists_many splits the ids into contiguous slices, one per lane, and runs
 * the lanes at once, each on a lease of its own. Writes raise on a non-ok answer instead of
 * returning it.
 */
#include "src/net/net_object_store.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "src/base/exception.h"
#include "src/net/foreign_failure.h"
#include "src/net/request_header.h"
#include "src/net/wire_read.h"
#include "src/net/wire_write.h"

namespace backup::net {
namespace {

// Fewer lookups than this per connection are not worth another thread.
constexpr size_t kLookupsPerLane = 8;

bool exists_on(NetLink& link, const Id& id) {
    // Presence is answered by status alone: ok means present, and any other status reads as absent
    // rather than raising.
    NetLink::Request request(link, kOpExists, Id::kBytes);
    write_id(request.connection(), id);
    return request.status() == ok;
}

void read_on(NetLink& link, uint8_t* buffer, uint64_t& capacity, const Id& id) {
    NetLink::Request request(link, kOpReadRaw, Id::kBytes + 8);
    NetConnection& c = request.connection();
    write_id(c, id);
    write_u64(c, capacity);
    // A non-ok status raises before any body is read. On ok, capacity is replaced by the size that
    // read_sized_into reports.
    raise_status(request.status(), __LINE__);
    capacity = read_sized_into(c, buffer, capacity);
}

// Runs part(0) .. part(parts - 1) at once, part 0 on the calling thread;
// throws the first failure once all have ended.
template <typename Part>
void run_parts(size_t parts, const Part& part) {
    // Failures are stored per part and rethrown only after every thread has joined, so no thread
    // outlives the locals it references.
    std::vector<std::exception_ptr> failures(parts);
    std::vector<std::thread> threads;
    threads.reserve(parts - 1);
    auto guarded = [&](size_t i) {
        try {
            part(i);
        } catch (...) {
            failures[i] = std::current_exception();
        }
    };
    for (size_t i = 1; i < parts; ++i) threads.emplace_back(guarded, i);
    // Part 0 runs on this thread, so a single lane starts no thread. reserve(parts - 1) needs
    // parts to be at least 1, which the clamp in exists_many guarantees.
    guarded(0);
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& f : failures)
        if (f) std::rethrow_exception(f);
}

}  // namespace

bool NetObjectStore::exists(const Id& id) {
    return at_peer(peer_, [&] {
        LinkPool::Lease lease = links_->take();
        return exists_on(lease.link(), id);
    });
}

std::vector<bool> NetObjectStore::exists_many(std::span<const Id> ids) {
    // Example: 100 ids with most() = 4 gives 100 / 8 = 12, clamped to 4 lanes, so step is 25 and
    // the slices are [0,25), [25,50), [50,75) and [75,100). Fewer than 16 ids give one lane. No
    // ids still give one lane, with an empty slice.
    const size_t lanes =
        std::clamp<size_t>(ids.size() / kLookupsPerLane, 1, links_->most());
    // char rather than bool, so that lanes write distinct bytes and never share the packed words
    // of a std::vector<bool>.
    std::vector<char> present(ids.size(), 0);
    const size_t step = (ids.size() + lanes - 1) / lanes;
    at_peer(peer_, [&] {
        run_parts(lanes, [&](size_t lane) {
            LinkPool::Lease lease = links_->take();
            const size_t end = std::min(ids.size(), (lane + 1) * step);
            for (size_t i = lane * step; i < end; ++i)
                present[i] = exists_on(lease.link(), ids[i]);
        });
    });
    return std::vector<bool>(present.begin(), present.end());
}

void NetObjectStore::read_raw(uint8_t* buffer, uint64_t& capacity, const Id& id) {
    at_peer(peer_, [&] {
        LinkPool::Lease lease = links_->take();
        read_on(lease.link(), buffer, capacity, id);
    });
}

void NetObjectStore::send_envelope(uint16_t opcode, const uint8_t* envelope, uint64_t length,
                                   const Id& id, int line) {
    at_peer(peer_, [&] {
        LinkPool::Lease lease = links_->take();
        // The body is the id followed by the envelope. A large envelope bypasses the connection's
        // write buffer.
        NetLink::Request request(lease.link(), opcode, Id::kBytes + length);
        NetConnection& c = request.connection();
        write_id(c, id);
        c.write(envelope, length);
        raise_status(request.status(), line);
    });
}

Status NetObjectStore::write_raw(const uint8_t* envelope, uint64_t length, const Id& id) {
    send_envelope(kOpWriteRaw, envelope, length, id, __LINE__);
    // This is always ok, because a non-ok answer has already raised inside send_envelope.
    return ok;
}

Status NetObjectStore::replace_raw(const uint8_t* envelope, uint64_t length, const Id& id) {
    send_envelope(kOpReplaceRaw, envelope, length, id, __LINE__);
    return ok;
}

// Every write was answered before its caller went on, so the peer has them all.
void NetObjectStore::commit() {
    at_peer(peer_, [&] {
        LinkPool::Lease lease = links_->take();
        // A commit carries no body. A non-ok answer raises with this line.
        NetLink::Request request(lease.link(), kOpCommit, 0);
        raise_status(request.status(), __LINE__);
    });
}

}  // namespace backup::net
