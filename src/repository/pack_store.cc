#include "src/repository/pack_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "src/base/exception.h"
#include "src/platform/report.h"
#include "src/platform/vos_posix.h"

namespace backup {
namespace {

// Envelopes this large are copied outside the store's lock (a system call
// each); smaller ones through the pack's view under it.
constexpr uint64_t kUnlockedWrite = 64 * 1024;

// Lost envelopes ordered by the first half of the ids they can be sealed for.
struct ByPrefix {
    bool operator()(const PackStore::LostEnvelope& e, const Block16& p) const {
        return e.prefix < p;
    }
    bool operator()(const Block16& p, const PackStore::LostEnvelope& e) const {
        return p < e.prefix;
    }
};

[[noreturn]] void raise(const Status& status, int line) {
    throw Exception(status, STOWBOX_MODULE, line);
}

}  // namespace

PackStore::PackStore(std::shared_ptr<const FolderHold> hold, bool read_only, FileSystem& fs)
    : hold_(std::move(hold)), read_only_(read_only), fs_(fs) {
    open_packs();
}

PackStore::~PackStore() {
    try {
        Exclusive lock(pack_lock);
        await_no_writers(lock);
        for (auto& pack : packs) pack->close_pack();
    } catch (const Exception& e) {
        report_bug(e.file(), e.line(), "closing the repository failed");
    }
}

std::string PackStore::pack_base(size_t number) const {
    return hold_->folder() + "/" + std::to_string(number);
}

// Numbers run on while either file of a pack is there: a pack that lost its
// index or its data stays in the list as damaged and keeps its number, so a
// new pack never takes (and empties) its files.
void PackStore::open_packs() {
    const auto access = read_only_ ? ObjectPack::Access::read_only : ObjectPack::Access::read_write;
    for (size_t n = 0;; ++n) {
        struct stat st {};
        if (fs_.lstat(pack_base(n) + ".idx", &st) != 0 && fs_.lstat(pack_base(n) + ".pck", &st) != 0)
            break;
        auto pack = std::make_unique<ObjectPack>(fs_);
        pack->open_pack(pack_base(n), access);
        packs.push_front(std::move(pack));
        ++pack_total_;
    }
}

size_t PackStore::pack_count() const {
    Shared lock(pack_lock);
    return pack_total_;
}

std::vector<std::string> PackStore::damaged_packs() const {
    Shared lock(pack_lock);
    std::vector<std::string> lines;
    size_t n = pack_total_;
    for (const auto& pack : packs) {
        --n;
        if (pack->damaged()) lines.push_back(std::to_string(n) + ".pck: " + pack->damage());
    }
    std::reverse(lines.begin(), lines.end());
    return lines;
}

uint64_t PackStore::freed_bytes() const {
    Shared lock(pack_lock);
    uint64_t total = 0;
    for (const auto& pack : packs) total += pack->freed_bytes();
    return total;
}

// Every entry of every index is checked against its pack: one wrong byte in
// an index hides an object as surely as a lost index does.
std::vector<PackStore::LostEnvelope> PackStore::scan_lost_packs(const RepoCipher& cipher) {
    Exclusive lock(pack_lock);
    await_no_writers(lock);
    std::vector<LostEnvelope> found;
    for (auto& pack : packs) {
        if (!pack->drop_unsound_entries(cipher)) continue;
        for (const PackLocation& at : pack->scan_envelopes()) {
            Block16 prefix;
            if (pack->prefix_at(at, cipher, prefix)) found.push_back({pack.get(), at, prefix});
        }
    }
    // Sorted by what the tag fixes, an id finds its candidates without
    // trying every envelope.
    std::stable_sort(found.begin(), found.end(),
                     [](const LostEnvelope& a, const LostEnvelope& b) { return a.prefix < b.prefix; });
    return found;
}

bool PackStore::adopt_lost(std::vector<LostEnvelope>& envelopes, const Id& id,
                           const RepoCipher& cipher) {
    Exclusive lock(pack_lock);
    await_no_writers(lock);
    if (holder_of(id) != nullptr) return false;
    Block16 prefix;
    std::copy(id.data(), id.data() + prefix.size(), prefix.begin());
    const auto [first, last] =
        std::equal_range(envelopes.begin(), envelopes.end(), prefix, ByPrefix{});
    for (auto it = first; it != last; ++it) {
        LostEnvelope& e = *it;
        if (e.taken || !e.pack->seals_at(e.at, cipher, id)) continue;
        e.pack->adopt(id, e.at);
        e.taken = true;
        return true;
    }
    return false;
}

size_t PackStore::rename_damaged_entries(const std::vector<Id>& missing,
                                        const RepoCipher& cipher) {
    Exclusive lock(pack_lock);
    await_no_writers(lock);
    constexpr size_t kTagged = 16;  // the id bytes the tag covers
    auto tagged = [](const Id& id) { return std::string(id.data(), id.data() + kTagged); };
    std::map<std::string, Id> wanted;
    for (const Id& id : missing)
        if (holder_of(id) == nullptr) wanted.emplace(tagged(id), id);
    size_t renamed = 0;
    for (auto& pack : packs) {
        if (wanted.empty()) break;
        if (!pack->data_open()) continue;
        std::vector<std::pair<Id, Id>> moves;
        for (const Id& held : pack->list_ids()) {
            const auto it = wanted.find(tagged(held));
            if (it == wanted.end() || it->second == held) continue;
            if (!pack->seals_at(*pack->location_of(held), cipher, it->second)) continue;
            moves.emplace_back(held, it->second);
            wanted.erase(it);
        }
        for (const auto& [from, to] : moves) pack->rename_entry(from, to);
        renamed += moves.size();
    }
    return renamed;
}

std::vector<std::string> PackStore::finish_lost_packs() {
    Exclusive lock(pack_lock);
    await_no_writers(lock);
    std::vector<std::string> rebuilt;
    size_t n = pack_total_;
    for (auto& pack : packs) {
        --n;
        if (!pack->rebuilding()) continue;
        if (pack->object_count() == 0) {
            // Nothing sound and nothing confirmed: the pack stays as it was.
            pack->give_up_rebuild();
            continue;
        }
        pack->write_rebuilt_index();
        rebuilt.push_back(std::to_string(n) + ".pck");
    }
    return rebuilt;
}

// ---- objects ---------------------------------------------------------------------------------

ObjectPack* PackStore::holder_of(const Id& id) {
    for (auto& pack : packs)
        if (pack->contains(id)) return pack.get();
    return nullptr;
}

template <class Lock>
void PackStore::await_id(Lock& lock, const Id& id) {
    while (in_flight_.contains(id)) settled_.wait(lock);
}

void PackStore::await_no_writers(Exclusive& lock) {
    while (!in_flight_.empty()) settled_.wait(lock);
}

// An id being written is neither there nor missing yet: its writer may still fail.
bool PackStore::exists(const Id& id) {
    Shared lock(pack_lock);
    await_id(lock, id);
    return holder_of(id) != nullptr;
}

void PackStore::read_raw(uint8_t* buffer, uint64_t& capacity, const Id& id) {
    Shared lock(pack_lock);
    await_id(lock, id);
    Status last = not_found;
    for (auto& pack : packs) {
        uint64_t n = capacity;
        const Status s = pack->get(id, buffer, n);
        if (s == ok) {
            capacity = n;
            return;
        }
        if (s != not_found) last = s;
    }
    raise(last, __LINE__);
}

// A new pack after the last, given its first object by `first`; a pack
// that cannot be made, or take that object, is removed again.
Status PackStore::create_pack(const std::function<Status(ObjectPack&)>& first,
                              ObjectPack*& created) {
    const std::string base = pack_base(pack_total_);
    if (read_only_) return Status(failed, 0, "cannot add the pack " + base + ".pck: read-only");
    auto pack = std::make_unique<ObjectPack>(fs_);
    Status s = Status(os_error, 0, "cannot create the pack " + base + ".pck");
    try {
        pack->open_pack(base, ObjectPack::Access::create);
        if (pack->data_open()) s = first(*pack);
    } catch (const Exception& e) {
        // Its words only: describe() adds the system's reason once.
        const std::string& why = e.status().message();
        s = Status(e.code(), e.os_code(),
                   "cannot create the pack " + base + ".pck" + (why.empty() ? "" : ": " + why));
    }
    if (s != ok) {
        if (pack->data_open()) pack->destroy_pack();
        report_bug(STOWBOX_MODULE, __LINE__, s.describe().c_str());
        return s;
    }
    packs.push_front(std::move(pack));
    ++pack_total_;
    created = packs.front().get();
    return ok;
}

Status PackStore::create_pack_with(const uint8_t* envelope, uint64_t length, const Id& id,
                                   ObjectPack*& created) {
    return create_pack([&](ObjectPack& pack) { return pack.put(id, envelope, length); }, created);
}

// Small envelopes are copied under the lock (through the view, no system
// call); a large one is copied outside it, so that the workers that seal
// blocks never wait for each other's copies into the page cache.
Status PackStore::write_raw(const uint8_t* envelope, uint64_t length, const Id& id) {
    if (length >= kUnlockedWrite) return write_outside_lock(envelope, length, id);
    Exclusive lock(pack_lock);
    await_id(lock, id);
    if (holder_of(id) != nullptr) return ok;
    return put_anywhere(envelope, length, id);
}

Status PackStore::write_outside_lock(const uint8_t* envelope, uint64_t length, const Id& id) {
    Exclusive lock(pack_lock);
    await_id(lock, id);
    if (holder_of(id) != nullptr) return ok;
    uint64_t offset = 0;
    ObjectPack* pack = nullptr;
    if (const Status s = slot_anywhere(length, offset, pack); s != ok) return s;
    in_flight_.insert(id);
    lock.unlock();
    // One copy at a time all the same: every write reaches here under the
    // repository's one writer.
    Status s = pack->fill_slot(offset, envelope, length);
    lock.lock();
    try {
        if (s == ok)
            pack->publish(id, offset, length);
        else
            pack->give_slot_back(offset, length);
    } catch (const std::bad_alloc&) {
        s = Status(failed, 0, "out of memory listing an object in a pack of " + hold_->folder());
    }
    land(id);  // a waiter for this id, or a commit, must not wait forever
    lock.unlock();
    settled_.notify_all();
    return s;
}

// A backup of small files hands its envelopes over in batches: one lock,
// one slot run and one write per batch instead of per envelope. The slots
// are laid out as single writes would lay them (each 256-byte aligned), so
// the pack is the same; ids are published only once the write is done.
Status PackStore::write_many(std::span<const EnvelopeRef> envelopes) {
    Exclusive lock(pack_lock);
    std::vector<const EnvelopeRef*> fresh;
    std::set<Id> taken;
    uint64_t total = 0;
    for (const EnvelopeRef& e : envelopes) {
        await_id(lock, e.id);
        if (holder_of(e.id) != nullptr || !taken.insert(e.id).second) continue;
        fresh.push_back(&e);
        total += slot_size(e.length);
    }
    if (fresh.empty()) return ok;
    uint64_t offset = 0;
    ObjectPack* pack = nullptr;
    if (const Status s = slot_anywhere(total, offset, pack); s != ok) return s;
    for (const EnvelopeRef* e : fresh) in_flight_.insert(e->id);
    lock.unlock();
    Status s = ok;
    try {
        std::vector<uint8_t> run(total, 0);
        uint64_t at = 0;
        for (const EnvelopeRef* e : fresh) {
            std::memcpy(run.data() + at, e->bytes, e->length);
            at += slot_size(e->length);
        }
        s = pack->fill_slot(offset, run.data(), total);
    } catch (const std::bad_alloc&) {
        s = Status(failed, 0, "out of memory gathering a batch for a pack of " + hold_->folder());
    }
    lock.lock();
    try {
        if (s == ok) {
            uint64_t at = offset;
            for (const EnvelopeRef* e : fresh) {
                pack->publish(e->id, at, e->length);
                at += slot_size(e->length);
            }
        } else {
            pack->give_slot_back(offset, total);
        }
    } catch (const std::bad_alloc&) {
        s = Status(failed, 0, "out of memory listing a batch in a pack of " + hold_->folder());
    }
    land_all(fresh);
    lock.unlock();
    settled_.notify_all();
    return s;
}

void PackStore::land_all(const std::vector<const EnvelopeRef*>& landing) {
    for (const EnvelopeRef* e : landing) in_flight_.erase(e->id);
}

void PackStore::land(const Id& id) {
    in_flight_.erase(id);
}


Status PackStore::slot_anywhere(uint64_t length, uint64_t& offset, ObjectPack*& pack) {
    for (auto& p : packs)
        if (p->take_slot(length, offset) == ok) {
            pack = p.get();
            return ok;
        }
    return create_pack([&](ObjectPack& p) { return p.take_slot(length, offset); }, pack);
}

Status PackStore::put_anywhere(const uint8_t* envelope, uint64_t length, const Id& id) {
    for (auto& pack : packs)
        if (pack->put(id, envelope, length) == ok) return ok;
    ObjectPack* created = nullptr;
    return create_pack_with(envelope, length, id, created);
}

Status PackStore::replace_raw(const uint8_t* envelope, uint64_t length, const Id& id) {
    Exclusive lock(pack_lock);
    await_no_writers(lock);
    ObjectPack* holder = holder_of(id);
    if (holder == nullptr) return put_anywhere(envelope, length, id);
    const Status s = holder->replace(id, envelope, length);
    if (s != disk_full) return s;
    // The holder's volume space is gone: keep the new copy elsewhere first.
    ObjectPack* target = nullptr;
    for (auto& pack : packs)
        if (pack.get() != holder && pack->put(id, envelope, length) == ok) {
            target = pack.get();
            break;
        }
    if (target == nullptr) {
        if (const Status c = create_pack_with(envelope, length, id, target); c != ok) return c;
    }
    try {
        target->commit();
    } catch (const Exception& e) {
        return e.status();
    }
    return holder->remove(id);
}

Status PackStore::remove(const Id& id) {
    Exclusive lock(pack_lock);
    await_no_writers(lock);
    for (auto& pack : packs) {
        const Status s = pack->remove(id);
        if (s == ok) return ok;
        if (s != not_found) raise(s, __LINE__);
    }
    return not_found;
}

void PackStore::list_objects(const IdPieceVisitor& visit) {
    Exclusive lock(pack_lock);
    await_no_writers(lock);
    for (auto& pack : packs) {
        const IdList ids = pack->list_ids();
        if (!ids.empty()) visit(std::span<const Id>(ids));
    }
}

void PackStore::commit() {
    Exclusive lock(pack_lock);
    await_no_writers(lock);
    for (auto& pack : packs) pack->commit();
}

}  // namespace backup
