/*
 * Keeps the repository's envelopes in pack objects in the bucket, with one table from id to pack,
 * offset and length under one mutex. The constructor fills that table from every index object.
 * Each write appends to an in-memory current pack, which is queued once it reaches the pack size.
 * Upload threads put each queued pack's data and then its index. flush() seals and waits for those
 * uploads, then rewrites packs that lost envelopes, then deletes unindexed data objects after a
 * listing. commit() runs flush() before the session publishes a catalogue, so the catalogue is put
 * only after the objects are stored.
 */
#include "src/s3/s3_store.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "src/base/exception.h"
#include "src/store/object.h"
#include "src/store/pack.h"

namespace backup {
namespace {

constexpr char kDataPrefix[] = "data/";
constexpr char kIndexPrefix[] = "index/";
// list_objects hands ids to its visitor in pieces of this many.
constexpr size_t kListPiece = 4096;

// Sixteen random bytes as 32 lowercase hex digits; a failing RAND_bytes throws rather than
// yielding a predictable name.
std::string random_pack_name() {
    uint8_t bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        STOWBOX_THROW_MSG(failed, 0, "no random bytes from the system for a pack name");
    static const char hex[] = "0123456789abcdef";
    std::string name;
    for (const uint8_t b : bytes) {
        // High nibble first, so the byte 0xa7 becomes "a7".
        name += hex[b >> 4];
        name += hex[b & 15];
    }
    return name;
}

// Names are relative to the repository; session_->key() adds the prefix.
std::string data_name(const std::string& pack) {
    return kDataPrefix + pack;
}
std::string index_name(const std::string& pack) {
    return kIndexPrefix + pack;
}

}  // namespace

// The table is loaded before any uploader starts. A read-only open starts none, and a writable one
// always starts at least one, even with uploads set to 0.
S3Store::S3Store(std::shared_ptr<S3Session> session) : session_(std::move(session)) {
    load_indexes();
    if (!session_->read_only())
        for (unsigned i = 0; i < std::max(1u, session_->options().uploads); ++i)
            uploaders_.emplace_back([this] { upload_loop(); });
}

// upload_loop returns only once the queue is empty, so packs already queued are still uploaded
// before the joins finish.
S3Store::~S3Store() {
    {
        Lock lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& uploader : uploaders_) uploader.join();
}

void S3Store::load_indexes() {
    std::vector<std::string> names;
    const std::string prefix = session_->key(kIndexPrefix);
    session_->client().list(session_->bucket(), prefix, [&](const kit::s3::ObjectInfo& info) {
        names.push_back(info.key.substr(prefix.size()));
    });
    // Fetched by a few threads at once; added in name order, so an envelope
    // listed twice (a crash between a rewrite and its deletions) is found in
    // the same pack every time.
    std::vector<std::optional<std::string>> fetched(names.size());
    // Each thread claims the next unfetched slot, so each slot of `fetched` is written by exactly
    // one thread and needs no lock.
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    auto fetch = [&] {
        for (size_t i; (i = next++) < names.size();) {
            try {
                fetched[i] = session_->client().get(session_->bucket(),
                                                    session_->key(index_name(names[i])));
            } catch (...) {
                std::lock_guard<std::mutex> lock(failure_mutex);
                failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> fetchers;
    // No names means no threads and nothing to fetch.
    const unsigned threads = std::min<size_t>(session_->options().requests, names.size());
    for (unsigned i = 0; i < threads; ++i) fetchers.emplace_back(fetch);
    for (std::thread& fetcher : fetchers) fetcher.join();
    if (failure) std::rethrow_exception(failure);
    for (size_t i = 0; i < names.size(); ++i) {
        // The client's get gives no value for an absent object.
        if (!fetched[i]) continue;  // deleted by a clean since listed
        const std::optional<PackIndex> index = decode_pack_index(*fetched[i]);
        if (!index)
            STOWBOX_THROW_MSG(failed, 0,
                              "the pack index " + session_->key(index_name(names[i])) +
                                  " is damaged");
        add_index(names[i], *index);
    }
}

void S3Store::add_index(const std::string& name, const PackIndex& index) {
    auto pack = std::make_unique<Pack>();
    pack->name = name;
    pack->length = index.pack_length;
    pack->uploaded = true;
    for (const PackEntry& entry : index.entries) {
        const Location where{pack.get(), entry.offset, entry.length, entry.header,
                             entry.has_header};
        // The first pack, in name order, keeps an id; a later duplicate is not counted in that
        // pack's live bytes.
        if (!locations_.emplace(entry.id, where).second) continue;
        pack->live += slot_size(entry.length);
    }
    packs_[name] = std::move(pack);
}

bool S3Store::exists(const Id& id) {
    Lock lock(mutex_);
    return locations_.contains(id);
}

// `capacity` is the buffer size on entry and the bytes copied on return; a smaller capacity reads
// only a prefix of the envelope.
void S3Store::read_raw(uint8_t* buffer, uint64_t& capacity, const Id& id) {
    Lock lock(mutex_);
    const auto found = locations_.find(id);
    if (found == locations_.end()) STOWBOX_THROW(not_found, 0);
    // This is a copy, since the lock is released before the read and a concurrent rewrite may
    // erase the entry.
    const Location where = found->second;
    const uint64_t wanted = std::min(capacity, where.length);
    // A read of no more than the header is answered from memory, with no request.
    if (wanted <= kEnvelopeHeader && where.has_header) {
        std::memcpy(buffer, where.header.data(), wanted);
        capacity = wanted;
        return;
    }
    // The pack's bytes are still in memory. upload_loop sets uploaded and frees the bytes under
    // this same mutex, so they exist here.
    if (!where.pack->uploaded) {
        std::memcpy(buffer, where.pack->bytes->data() + where.offset, wanted);
        capacity = wanted;
        return;
    }
    const std::string name = where.pack->name;
    const uint64_t pack_length = where.pack->length;
    const std::string key = session_->key(data_name(name));
    // The request runs unlocked so other readers and writers are not held up by the network.
    lock.unlock();
    uint64_t got = 0;
    try {
        got = read_uploaded(name, pack_length, where.offset, wanted, buffer);
    } catch (const kit::s3::Error& e) {
        STOWBOX_THROW_MSG(failed, 0,
                          e.status() == 404 ? "the pack object " + key + " is missing"
                                            : std::string(e.what()));
    }
    if (got != wanted)
        STOWBOX_THROW_MSG(failed, 0, "the pack object " + key + " is shorter than its index");
    capacity = got;
}

uint64_t S3Store::read_uploaded(const std::string& pack, uint64_t pack_length, uint64_t offset,
                                uint64_t length, uint8_t* buffer) {
    // If a kept window covers the range, it is served without a request.
    if (windows_.copy(pack, offset, length, buffer)) return length;
    const std::string key = session_->key(data_name(pack));
    // A large envelope is worth its own request; a small one brings the
    // envelopes after it along.
    if (length * 4 > windows_.window_size())
        return session_->client().get_range(session_->bucket(), key, offset, length, buffer);
    // The window is clipped at the pack's end, but never below the envelope itself. For example, a
    // pack of 1000 bytes read at offset 900 asks for 100 bytes.
    const uint64_t span = std::min(windows_.window_size(), pack_length - offset);
    std::string window(std::max(span, length), '\0');
    const uint64_t got = session_->client().get_range(
        session_->bucket(), key, offset, window.size(), reinterpret_cast<uint8_t*>(window.data()));
    // A short answer is passed on, so read_raw reports the pack as shorter than its index.
    if (got < length) return got;
    window.resize(got);
    std::memcpy(buffer, window.data(), length);
    windows_.keep(pack, offset, std::move(window));
    return length;
}

// The checks run in this order: read-only first, then the first upload failure, then the lease.
void S3Store::check_writable() {
    if (session_->read_only()) STOWBOX_THROW_MSG(failed, 0, "the repository was opened read-only");
    if (failure_) std::rethrow_exception(failure_);
    if (!session_->lease_held())
        STOWBOX_THROW_MSG(failed, EWOULDBLOCK,
                          "the repository's lock was lost; nothing more is stored");
}

Status S3Store::write_raw(const uint8_t* envelope, uint64_t length, const Id& id) {
    Lock lock(mutex_);
    // An id already held returns ok before the writability checks, even on a repository that can
    // no longer store.
    if (locations_.contains(id)) return ok;
    check_writable();
    append(lock, envelope, length, id);
    return ok;
}

Status S3Store::replace_raw(const uint8_t* envelope, uint64_t length, const Id& id) {
    Lock lock(mutex_);
    check_writable();
    // The old copy stops counting as live, and its pack is marked for rewrite_garbage at the next
    // flush.
    if (const auto found = locations_.find(id); found != locations_.end()) {
        found->second.pack->live -= slot_size(found->second.length);
        dirty_.insert(found->second.pack->name);
        locations_.erase(found);
    }
    append(lock, envelope, length, id);
    return ok;
}

Status S3Store::remove(const Id& id) {
    Lock lock(mutex_);
    check_writable();
    const auto found = locations_.find(id);
    // An unknown id is reported as a status, not thrown, but only after the writability checks
    // pass.
    if (found == locations_.end()) return not_found;
    found->second.pack->live -= slot_size(found->second.length);
    dirty_.insert(found->second.pack->name);
    locations_.erase(found);
    return ok;
}

void S3Store::append(Lock& lock, const uint8_t* envelope, uint64_t length, const Id& id) {
    if (current_ == nullptr) {
        auto pack = std::make_unique<Pack>();
        pack->name = random_pack_name();
        // Room for one more largest envelope past the sealing size.
        pack->bytes = std::make_unique<PackBuffer>(session_->options().pack_size +
                                                   slot_size(kMaxEnvelope));
        current_ = pack.get();
        packs_[pack->name] = std::move(pack);
    }
    Pack& pack = *current_;
    const uint64_t offset = pack.bytes->size();
    pack.bytes->append(envelope, length, slot_size(length));
    // The length includes the slot padding, matching what rewrite_garbage compares against live.
    pack.length = pack.bytes->size();
    pack.live += slot_size(length);
    PackEntry entry{id, offset, length, {}, true};
    // A short envelope leaves the rest of the header zeroed.
    std::memcpy(entry.header.data(), envelope, std::min<uint64_t>(length, kEnvelopeHeader));
    pack.entries.push_back(entry);
    locations_[id] = Location{&pack, offset, length, entry.header, true};
    // May block in seal_current until an upload slot frees.
    if (pack.bytes->size() >= session_->options().pack_size) seal_current(lock);
}

void S3Store::seal_current(Lock& lock) {
    if (current_ == nullptr) return;
    // At most `uploads` packs wait or travel at once: memory stays bounded.
    changed_.wait(lock, [&] {
        return failure_ || queue_.size() + in_flight_ < std::max(1u, session_->options().uploads);
    });
    // On failure current_ stays, and its pack is not queued.
    if (failure_) std::rethrow_exception(failure_);
    queue_.push_back(current_);
    current_ = nullptr;
    changed_.notify_all();
}

void S3Store::upload_loop() {
    Lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        // Stopping with work still queued keeps the thread uploading until the queue is empty.
        if (queue_.empty()) return;
        Pack* pack = queue_.front();
        queue_.pop_front();
        ++in_flight_;
        // The upload runs unlocked. The queued pack's bytes and entries are not changed by others
        // while it travels.
        lock.unlock();
        std::exception_ptr failed_here;
        try {
            upload(*pack);
        } catch (...) {
            failed_here = std::current_exception();
        }
        lock.lock();
        --in_flight_;
        if (failed_here) {
            // Only the first failure is kept. A failed pack keeps its bytes, so reads of it still
            // succeed from memory.
            if (!failure_) failure_ = failed_here;
        } else {
            pack->uploaded = true;
            // Memory is freed after upload; reads now go to the bucket.
            pack->bytes.reset();
            std::vector<PackEntry>().swap(pack->entries);
        }
        // This wakes sealers waiting for room and flushes waiting for the queue to empty.
        changed_.notify_all();
    }
}

void S3Store::upload(Pack& pack) {
    // Its bytes no longer change once queued; the index follows the data,
    // so an index never names a pack that is not stored whole.
    session_->put(data_name(pack.name), pack.bytes->view());
    session_->put(index_name(pack.name), encode_pack_index({pack.length, pack.entries}));
}

void S3Store::wait_for_uploads(Lock& lock) {
    changed_.wait(lock, [&] { return failure_ || (queue_.empty() && in_flight_ == 0); });
    if (failure_) std::rethrow_exception(failure_);
}

void S3Store::flush() {
    Lock lock(mutex_);
    if (session_->read_only()) return;
    // With nothing pending, flush only reports an earlier upload failure.
    if (current_ == nullptr && queue_.empty() && in_flight_ == 0 && dirty_.empty() && !listed_) {
        if (failure_) std::rethrow_exception(failure_);
        return;
    }
    check_writable();
    // Every pack must be uploaded before rewrite_garbage, which fetches dirty packs from the
    // bucket.
    seal_current(lock);
    wait_for_uploads(lock);
    if (!dirty_.empty()) rewrite_garbage(lock);
    if (listed_) {
        // A clean listed the objects: packs that no index names go too.
        listed_ = false;
        lock.unlock();
        delete_orphans();
    }
}

void S3Store::commit() {
    if (session_->read_only()) return;
    // The lease is checked before anything is stored, so a lost lease stores nothing.
    session_->ensure_lease();
    flush();
    // The catalogue goes last, so it names only objects already in the bucket.
    session_->publish_catalogue();
}

void S3Store::rewrite_garbage(Lock& lock) {
    std::unordered_map<Pack*, std::vector<PackEntry>> live;
    // Gathers, for each dirty pack, the envelopes that still point into it.
    for (const auto& [id, where] : locations_)
        if (dirty_.contains(where.pack->name))
            live[where.pack].push_back({id, where.offset, where.length, where.header,
                                        where.has_header});
    std::vector<Pack*> retired;
    for (const std::string& name : dirty_) {
        const auto found = packs_.find(name);
        if (found == packs_.end()) continue;
        Pack* pack = found->second.get();
        // operator[] gives a dirty pack with no live envelopes an empty list.
        std::vector<PackEntry>& kept = live[pack];
        if (kept.empty()) {
            retired.push_back(pack);
        } else if (pack->live * 2 < pack->length) {
            // Mostly garbage: its live envelopes move into new packs.
            const std::string key = session_->key(data_name(pack->name));
            lock.unlock();
            const std::optional<std::string> bytes = session_->client().get(session_->bucket(), key);
            lock.lock();
            if (!bytes) STOWBOX_THROW_MSG(failed, 0, "the pack object " + key + " is missing");
            for (const PackEntry& entry : kept) {
                if (entry.offset + entry.length > bytes->size())
                    STOWBOX_THROW_MSG(failed, 0, "the pack object " + key + " is cut short");
                locations_.erase(entry.id);
                // The copies go into the current pack and may seal and queue it on the way.
                append(lock, reinterpret_cast<const uint8_t*>(bytes->data()) + entry.offset,
                       entry.length, entry.id);
            }
            retired.push_back(pack);
        } else {
            // Mostly live: only its index loses the removed envelopes.
            std::sort(kept.begin(), kept.end(),
                      [](const PackEntry& a, const PackEntry& b) { return a.offset < b.offset; });
            const std::string index = encode_pack_index({pack->length, kept});
            lock.unlock();
            session_->put(index_name(pack->name), index);
            lock.lock();
        }
    }
    // The copies' indexes must be stored before any old pack is deleted.
    seal_current(lock);
    wait_for_uploads(lock);
    // The new indexes are stored: now the old ones may go, each index
    // before its data, so no index ever names a missing pack object.
    for (Pack* pack : retired) {
        const std::string name = pack->name;
        lock.unlock();
        // Cached windows of the pack are dropped so no read is served from deleted data.
        windows_.forget(name);
        session_->client().remove(session_->bucket(), session_->key(index_name(name)));
        session_->client().remove(session_->bucket(), session_->key(data_name(name)));
        lock.lock();
        // No location points into a retired pack now: it had none live, or each was re-appended.
        packs_.erase(name);
    }
    // Cleared only on success; after a throw the same packs are retried at the next flush.
    dirty_.clear();
}

void S3Store::delete_orphans() {
    // Pack objects no index names: an upload cut short before its index.
    // Only this open writes (it holds the lease), and nothing is in flight.
    const std::string prefix = session_->key(kDataPrefix);
    std::vector<std::string> orphans;
    session_->client().list(session_->bucket(), prefix, [&](const kit::s3::ObjectInfo& info) {
        orphans.push_back(info.key.substr(prefix.size()));
    });
    {
        Lock lock(mutex_);
        // Known packs are filtered under the lock; the listing and removals run without it.
        std::erase_if(orphans, [&](const std::string& name) { return packs_.contains(name); });
    }
    for (const std::string& name : orphans)
        session_->client().remove(session_->bucket(), session_->key(data_name(name)));
}

void S3Store::list_objects(const IdPieceVisitor& visit) {
    // The visitor runs with mutex_ held, so it must not call methods of this store that take it.
    Lock lock(mutex_);
    // A writable listing makes the next flush delete orphans.
    if (!session_->read_only()) listed_ = true;
    std::vector<Id> piece;
    piece.reserve(kListPiece);
    for (const auto& entry : locations_) {
        piece.push_back(entry.first);
        if (piece.size() == kListPiece) {
            visit(piece);
            piece.clear();
        }
    }
    if (!piece.empty()) visit(piece);
}

// Counts data objects in the bucket, orphans included, without consulting the table.
size_t S3Store::pack_count() {
    size_t count = 0;
    session_->client().list(session_->bucket(), session_->key(kDataPrefix),
                            [&](const kit::s3::ObjectInfo&) { ++count; });
    return count;
}

}  // namespace backup
