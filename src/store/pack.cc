#include "src/store/pack.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "src/base/coding.h"
#include "src/base/exception.h"
#include "src/platform/durable_replace.h"
#include "src/platform/report.h"
#include "src/platform/vos_posix.h"
#include "src/store/object.h"

namespace backup {
namespace {

constexpr uint8_t kMagic[4] = {'s', 'b', 'p', 'k'};
constexpr uint64_t kIndexHeader = 32;
constexpr uint64_t kObjectRecord = 48;
constexpr uint64_t kFreeRecord = 16;
constexpr uint64_t kRecordsPerChunk = 1 << 16;  // index I/O in chunks well under one view

void insert_coalesced(std::map<uint64_t, uint64_t>& by_offset, uint64_t offset, uint64_t size) {
    auto after = by_offset.lower_bound(offset);
    if (after != by_offset.begin()) {
        auto before = std::prev(after);
        if (before->first + before->second == offset) {
            offset = before->first;
            size += before->second;
            by_offset.erase(before);
        }
    }
    if (after != by_offset.end() && offset + size == after->first) {
        size += after->second;
        by_offset.erase(after);
    }
    by_offset.emplace(offset, size);
}

// What follows a pack file's name when its open failed.
std::string unopened(const Status& s) {
    if (s.os_code() == ENOENT) return " is missing";
    if (s.os_code() == 0) return " is not a regular file";
    return " cannot be opened: " + system_reason(s.code(), s.os_code());
}

}  // namespace

ObjectPack::~ObjectPack() {
    try {
        close_pack();
    } catch (const Exception& e) {
        report_bug(e.file(), e.line(), "pack commit at close failed");
    }
}

std::string ObjectPack::sibling(const char* extension) const {
    return base_ + extension;
}

std::string ObjectPack::file_name(const char* extension) const {
    const std::string path = sibling(extension);
    return path.substr(path.find_last_of('/') + 1);
}

// A failure of the data file as a Status naming the pack, its own words and
// the system's reason kept.
Status ObjectPack::failure(const Exception& e, const char* what) const {
    std::string words = std::string(what) + " " + sibling(".pck");
    if (!e.status().message().empty()) words += ": " + e.status().message();
    return Status(e.code(), e.os_code(), std::move(words));
}

Status ObjectPack::unwritable() const {
    return Status(failed, 0,
                  "the pack " + sibling(".pck") + (damaged() ? " is damaged" : " is read-only"));
}

void ObjectPack::mark_damaged(std::string why) {
    if (damage_.empty()) damage_ = std::move(why);
    report_bug(STOWBOX_MODULE, __LINE__, damage_.c_str());
}

void ObjectPack::open_pack(const std::string& base, Access access) {
    base_ = base;
    read_only_ = access == Access::read_only;
    if (access == Access::create) {
        create_files();
        return;
    }
    if (const Status s =
            data.open_unlinked(sibling(".pck"), !read_only_, MappedFile::Create::never);
        s != ok) {
        mark_damaged(file_name(".pck") + unopened(s));
        return;
    }
    data_end_ = data.size();
    if (data.size() == 0 && index_absent()) {
        // Cut short between creating the data file and its first index: it
        // holds nothing, so it is a new pack, not a damaged one.
        if (!read_only_) {
            dirty = true;
            commit();
        }
        return;
    }
    load_index(sibling(".idx"));
}

bool ObjectPack::index_absent() const {
    struct stat st;
    return fs_.lstat(sibling(".idx"), &st) != 0 && errno == ENOENT;
}

// A new pack gets a committed empty index at once: a crash before its first
// commit then leaves a pack that opens, never one without an index.
void ObjectPack::create_files() {
    if (data.open_unlinked(sibling(".pck"), true, MappedFile::Create::exclusive) != ok)
        return;  // the owner sees !data_open()
    dirty = true;
    commit();
}

void ObjectPack::load_index(const std::string& index_path) {
    // Nothing below shortens the data unless the index was read whole.
    MappedFile index(fs_);
    if (const Status s =
            index.open_unlinked(index_path, false, MappedFile::Create::never);
        s != ok) {
        mark_damaged("its index " + file_name(".idx") + unopened(s));
        return;
    }
    if (index.size() < kIndexHeader) {
        mark_damaged("its index " + file_name(".idx") + " is cut short (" +
                     std::to_string(index.size()) + " bytes)");
        return;
    }
    uint8_t header[kIndexHeader];
    try {
        index.read(0, header, kIndexHeader);
        if (std::memcmp(header, kMagic, 4) != 0) {
            mark_damaged("its index " + file_name(".idx") + " is not a pack index");
            return;
        }
        read_index(index);
    } catch (const Exception& e) {
        objects.clear();
        free_regions.clear();
        mark_damaged("its index " + file_name(".idx") + " is damaged");
    }
}

void ObjectPack::read_index(MappedFile& index) {
    uint8_t header[kIndexHeader];
    index.read(0, header, kIndexHeader);
    const uint64_t n = coding::get_u64(header + 8);
    const uint64_t m = coding::get_u64(header + 16);
    const uint64_t room = index.size() - kIndexHeader;
    if (n > room / kObjectRecord || m > (room - n * kObjectRecord) / kFreeRecord) {
        mark_damaged("its index " + file_name(".idx") + " lists more records than it holds");
        return;
    }

    objects.reserve(n);
    uint64_t end = 0, lost = 0;
    std::vector<uint8_t> chunk(kRecordsPerChunk * kObjectRecord);
    for (uint64_t done = 0; done < n;) {
        const uint64_t count = std::min(kRecordsPerChunk, n - done);
        index.read(kIndexHeader + done * kObjectRecord, chunk.data(), count * kObjectRecord);
        constexpr uint64_t kAhead = 16;  // slot lookups are cache misses: start them early
        for (uint64_t i = 0; i < std::min(kAhead, count); ++i)
            objects.prefetch(Id::from_bytes(chunk.data() + i * kObjectRecord));
        for (uint64_t i = 0; i < count; ++i) {
            if (i + kAhead < count)
                objects.prefetch(Id::from_bytes(chunk.data() + (i + kAhead) * kObjectRecord));
            const uint8_t* r = chunk.data() + i * kObjectRecord;
            const PackLocation loc{coding::get_u64(r + 32), coding::get_u64(r + 40)};
            const uint64_t slot_end = loc.offset + slot_size(loc.length);
            end = std::max(end, slot_end);
            // A slot past the data (a cut-short pack) is lost; the rest stays readable.
            if (loc.offset + loc.length > data.size() || slot_end < loc.offset) {
                ++lost;
                continue;
            }
            objects.insert(Id::from_bytes(r), loc);
        }
        done += count;
    }
    const uint64_t free_start = kIndexHeader + n * kObjectRecord;
    for (uint64_t done = 0; done < m;) {
        const uint64_t count = std::min(kRecordsPerChunk, m - done);
        index.read(free_start + done * kFreeRecord, chunk.data(), count * kFreeRecord);
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t* r = chunk.data() + i * kFreeRecord;
            const uint64_t offset = coding::get_u64(r), size = coding::get_u64(r + 8);
            free_regions.emplace(size, offset);
            end = std::max(end, offset + size);
        }
        done += count;
    }

    if (data.size() < end) {
        free_regions.clear();  // never reused: the pack is not written again
        // A cut pack and a garbled index look alike from here: name both.
        mark_damaged(file_name(".pck") + " is shorter than its index " + file_name(".idx") +
                     " says (" + std::to_string(data.size()) + " bytes, the index needs " +
                     std::to_string(end) + "): the pack was cut short or the index is damaged; " +
                     std::to_string(lost) + " objects lost");
        return;
    }
    if (data.size() > end && !read_only_ && !every_entry_finds_its_envelope()) {
        // One wrong byte in an entry's offset or length can end the index
        // early, and the cut below would take live envelopes: keep the data,
        // call the index damaged. Only checked when there is a tail to cut
        // (after a crash, or such damage), so a normal open reads no data.
        mark_damaged("its index " + file_name(".idx") + " does not match " + file_name(".pck") +
                     " (an entry points where no envelope of its length begins): the index is "
                     "damaged");
        return;
    }
    data_end_ = end;
    if (data.size() > end && !read_only_)
        data.set_size(end);  // drops slots written after the last commit
}

bool ObjectPack::every_entry_finds_its_envelope() {
    uint8_t header[kHeaderSize];
    for (const auto& e : objects.entries()) {
        if (e.value.length < kHeaderSize) return false;
        data.read(e.value.offset, header, kHeaderSize);
        if (ObjectHeader::parse(header).total_length != e.value.length) return false;
    }
    return true;
}

Status ObjectPack::get(const Id& id, uint8_t* buffer, uint64_t& capacity) const {
    const PackLocation* loc = objects.find(id);
    if (loc == nullptr) return not_found;
    try {
        const uint64_t n = std::min(capacity, loc->length);
        data.read_shared(loc->offset, buffer, n);
        capacity = n;
        return ok;
    } catch (const Exception& e) {
        return e.code();
    }
}

// Appends grow the file in large steps: growing it per object would remap
// the view for every put. The reserve beyond data_end_ is trimmed at commit
// and dropped by the next load if we crash first.
void ObjectPack::reserve(uint64_t end) {
    if (end <= data.size()) return;
    try {
        data.set_size(std::max(end, data.size() + kGrowStep));
    } catch (const Exception& e) {
        if (e.code() != disk_full) throw;
        data.set_size(end);  // a nearly full volume may still hold this object
    }
}

// A large backup appends gigabytes: written out as they come, the commit's
// flush finds most of them on the disk already.
void ObjectPack::start_writeback() {
    if (data_end_ < writeback_from_) writeback_from_ = data_end_;
    if (data_end_ - writeback_from_ < kWritebackStep) return;
    data.start_writeback(writeback_from_, data_end_ - writeback_from_);
    writeback_from_ = data_end_;
}

void ObjectPack::trim_reserve() {
    if (data.size() > data_end_) data.set_size(data_end_);
}

// A slot of `length` bytes: the tightest free region that leaves no small
// splinter, else the end of the data.
Status ObjectPack::allocate(uint64_t length, uint64_t& offset) {
    const uint64_t c = slot_size(length);
    auto region = free_regions.lower_bound(c);
    if (region != free_regions.end() && region->first != c) {
        region = free_regions.lower_bound(std::max(2 * c, kSmallRegion));
        if (region == free_regions.end())
            region = free_regions.lower_bound(std::max(c, kSmallRegion));
    }
    try {
        if (region == free_regions.end()) {
            offset = data_end_;
            reserve(offset + c);
            data_end_ = offset + c;
            return ok;
        }
        const auto [size, start] = *region;
        free_regions.erase(region);
        if (size > c) free_regions.emplace(size - c, start + c);
        offset = start;
        return ok;
    } catch (const Exception& e) {
        return failure(e, "cannot grow the pack");
    }
}

Status ObjectPack::allocate_and_write(const uint8_t* bytes, uint64_t length, uint64_t& offset) {
    if (const Status s = allocate(length, offset); s != ok) return s;
    try {
        data.write(offset, bytes, length);
    } catch (const Exception& e) {
        give_slot_back(offset, length);
        return failure(e, "cannot write into the pack");
    }
    start_writeback();
    return ok;
}

Status ObjectPack::take_slot(uint64_t length, uint64_t& offset) {
    if (damaged() || read_only_) return unwritable();
    return allocate(length, offset);
}

Status ObjectPack::fill_slot(uint64_t offset, const uint8_t* bytes, uint64_t length) const {
    try {
        data.write_reserved(offset, bytes, length);
        return ok;
    } catch (const Exception& e) {
        return failure(e, "cannot write into the pack");
    }
}

void ObjectPack::publish(const Id& id, uint64_t offset, uint64_t length) {
    // The owner lets one writer at a time fill a slot for an id.
    assert(!objects.contains(id));
    objects.insert(id, {offset, length});
    dirty = true;
    start_writeback();
}

// A slot that was not filled: at the end of the data it is simply dropped;
// elsewhere it may still be named by the last index (it was a free region
// there, or lies past its end), so it becomes reusable at the next commit.
void ObjectPack::give_slot_back(uint64_t offset, uint64_t length) {
    if (offset + slot_size(length) == data_end_) {
        data_end_ = offset;
        return;
    }
    release(offset, length);
    dirty = true;
}

void ObjectPack::release(uint64_t offset, uint64_t length) {
    insert_coalesced(pending_free, offset, slot_size(length));
}

Status ObjectPack::put(const Id& id, const uint8_t* bytes, uint64_t length) {
    if (objects.contains(id)) return ok;
    if (damaged() || read_only_) return unwritable();
    uint64_t offset = 0;
    if (const Status s = allocate_and_write(bytes, length, offset); s != ok) return s;
    if (!objects.insert(id, {offset, length})) {
        report_bug(STOWBOX_MODULE, __LINE__, "前面 exist 明明返回失败的");
        dirty = true;
        return failed;
    }
    dirty = true;
    return ok;
}

Status ObjectPack::replace(const Id& id, const uint8_t* bytes, uint64_t length) {
    if (damaged() || read_only_) return unwritable();
    uint64_t offset = 0;
    if (const Status s = allocate_and_write(bytes, length, offset); s != ok) return s;
    if (PackLocation* old = objects.find(id)) {
        release(old->offset, old->length);
        *old = {offset, length};
    } else {
        objects.insert(id, {offset, length});
    }
    dirty = true;
    return ok;
}

Status ObjectPack::remove(const Id& id) {
    const PackLocation* loc = objects.find(id);
    if (loc == nullptr) return not_found;
    if (damaged() || read_only_) return unwritable();
    release(loc->offset, loc->length);
    objects.erase(id);
    dirty = true;
    return ok;
}

std::vector<Id> ObjectPack::list_ids() const {
    std::vector<Id> ids;
    ids.reserve(objects.size());
    for (const auto& e : objects.entries()) ids.push_back(e.id);
    return ids;
}

ObjectPack::FreeByOffset ObjectPack::next_free_list() const {
    FreeByOffset list;
    if (objects.empty()) return list;
    uint64_t top = 0, top_end = 0;  // the slot with the greatest offset bounds the file
    for (const auto& e : objects.entries()) {
        if (e.value.offset >= top) top = e.value.offset, top_end = e.value.offset + e.value.length;
    }
    for (const auto& [size, offset] : free_regions)
        if (offset < top_end) list.emplace(offset, size);
    for (const auto& [offset, size] : pending_free)
        if (offset < top_end) insert_coalesced(list, offset, size);
    return list;
}

void ObjectPack::write_index(const std::string& temp_path, const FreeByOffset& free_list) {
    // A leftover of a crash is gone (durable_replace): the new file must be ours.
    MappedFile index(fs_);
    if (const Status s =
            index.open_unlinked(temp_path, true, MappedFile::Create::exclusive);
        s != ok)
        STOWBOX_THROW_MSG(failed, s.os_code(), "cannot create the pack index " + temp_path);
    const uint64_t n = objects.size(), m = free_list.size();
    index.set_size(kIndexHeader + n * kObjectRecord + m * kFreeRecord);

    uint8_t header[kIndexHeader] = {};
    std::memcpy(header, kMagic, 4);
    coding::put_u64(header + 8, n);
    coding::put_u64(header + 16, m);
    index.write(0, header, kIndexHeader);

    std::vector<uint8_t> chunk;
    chunk.reserve(kRecordsPerChunk * kObjectRecord);
    uint64_t at = kIndexHeader;
    auto flush_chunk = [&] {
        index.write(at, chunk.data(), chunk.size());
        at += chunk.size();
        chunk.clear();
    };
    for (const auto& e : objects.entries()) {
        uint8_t r[kObjectRecord];
        std::memcpy(r, e.id.data(), 32);
        coding::put_u64(r + 32, e.value.offset);
        coding::put_u64(r + 40, e.value.length);
        chunk.insert(chunk.end(), r, r + kObjectRecord);
        if (chunk.size() == chunk.capacity()) flush_chunk();
    }
    for (const auto& [offset, size] : free_list) {
        uint8_t r[kFreeRecord];
        coding::put_u64(r, offset);
        coding::put_u64(r + 8, size);
        chunk.insert(chunk.end(), r, r + kFreeRecord);
        if (chunk.size() + kFreeRecord > chunk.capacity()) flush_chunk();
    }
    flush_chunk();
    // The new index must be on the device before it replaces the old one:
    // otherwise a power cut can leave an empty index that empties the pack.
    index.flush();
}

void ObjectPack::install_index(const FreeByOffset& free_list) {
    const std::string temp_path = sibling(".idx.tmp");
    const std::string index_path = sibling(".idx");
    const Replaced replaced = durable_replace(fs_, index_path, temp_path, [&](const std::string&) {
        write_index(temp_path, free_list);  // throws on failure, flushed when it returns
        return Status();
    });
    if (replaced.status == ok) return;
    if (replaced.in_place)
        STOWBOX_THROW_MSG(os_error, replaced.status.os_code(),
                          "cannot flush the repository folder of " + index_path);
    report_last_error(STOWBOX_MODULE, __LINE__);
    STOWBOX_THROW_MSG(failed, replaced.status.os_code(),
                      "cannot put the pack index " + index_path + " in place (" +
                          replaced.status.message() + ")");
}

// Sound entries keep their slots; of two that overlap only one can be
// right, so the later is dropped too. Free regions are rebuilt from the gaps
// anyway: one that reaches into a held slot only marks the index as wanting.
bool ObjectPack::drop_unsound_entries(const RepoCipher& cipher) {
    if (!data.is_open()) return false;
    struct Slot {
        uint64_t end;
        Id id;
    };
    std::vector<Id> unsound;
    std::map<uint64_t, Slot> held;  // by offset
    for (const auto& e : objects.entries()) {
        const uint64_t end = e.value.offset + slot_size(e.value.length);
        if (!seals_at(e.value, cipher, e.id) || !held.emplace(e.value.offset, Slot{end, e.id}).second)
            unsound.push_back(e.id);
    }
    uint64_t covered = 0;
    for (auto it = held.begin(); it != held.end();) {
        if (it->first < covered) {
            unsound.push_back(it->second.id);
            it = held.erase(it);
            continue;
        }
        covered = it->second.end;
        ++it;
    }
    for (const Id& id : unsound) objects.erase(id);
    bool free_overlaps = false;
    for (const auto& [size, offset] : free_regions) {
        const auto next = held.lower_bound(offset);
        if (next != held.end() && next->first < offset + size) free_overlaps = true;
        if (next != held.begin() && std::prev(next)->second.end > offset) free_overlaps = true;
    }
    rebuilding_ = damaged() || !unsound.empty() || free_overlaps;
    return rebuilding_;
}

void ObjectPack::rename_entry(const Id& from, const Id& to) {
    const PackLocation* at = objects.find(from);
    if (at == nullptr) return;
    const PackLocation kept = *at;
    objects.erase(from);
    objects.insert(to, kept);
    rebuilding_ = true;
}

void ObjectPack::give_up_rebuild() {
    if (rebuilding_ && !damaged())
        mark_damaged("its index " + file_name(".idx") + " names no envelope " +
                     file_name(".pck") + " holds");
    rebuilding_ = false;
}

std::vector<PackLocation> ObjectPack::scan_envelopes() {
    std::map<uint64_t, uint64_t> held;  // offset -> slot end
    for (const auto& e : objects.entries())
        held.emplace(e.value.offset, e.value.offset + slot_size(e.value.length));
    std::vector<PackLocation> found;
    uint8_t header[kHeaderSize];
    for (uint64_t at = 0; at + kHeaderSize <= data.size();) {
        auto next = held.lower_bound(at);
        if (next != held.end() && next->first == at) {
            at = next->second;
            continue;
        }
        const uint64_t room = next == held.end() ? data.size() : next->first;
        data.read(at, header, kHeaderSize);
        const ObjectHeader h = ObjectHeader::parse(header);
        const uint64_t length = h.total_length;
        const bool plausible = length >= kHeaderSize && length <= kMaxEnvelope &&
                               (length - kHeaderSize) % 16 == 0 && h.pad <= 15 &&
                               h.compressed <= 1 && at + length <= room;
        if (!plausible) {
            at += kSlotAlign;
            continue;
        }
        found.push_back({at, length});
        at += slot_size(length);
    }
    return found;
}

bool ObjectPack::read_seal(const PackLocation& at, uint8_t* header, uint8_t* last) {
    try {
        data.read(at.offset, header, kHeaderSize);
        data.read(at.offset + at.length - 16, last, 16);
    } catch (const Exception&) {
        return false;
    }
    return true;
}

bool ObjectPack::seals_at(const PackLocation& at, const RepoCipher& cipher, const Id& id) {
    uint8_t header[kHeaderSize], last[16];
    return read_seal(at, header, last) && seals(header, last, at.length, cipher, id);
}

bool ObjectPack::prefix_at(const PackLocation& at, const RepoCipher& cipher, Block16& prefix) {
    uint8_t header[kHeaderSize], last[16];
    return read_seal(at, header, last) && sealed_prefix(header, last, at.length, cipher, prefix);
}

// The gaps between adopted objects and the tail become free regions, so the
// index accounts for every byte and the next open drops nothing.
void ObjectPack::write_rebuilt_index() {
    std::map<uint64_t, uint64_t> used;
    for (const auto& e : objects.entries()) used.emplace(e.value.offset, slot_size(e.value.length));
    FreeByOffset free_list;
    uint64_t at = 0;
    for (const auto& [offset, size] : used) {
        if (offset > at) free_list.emplace(at, offset - at);
        at = std::max(at, offset + size);
    }
    if (data.size() > at) free_list.emplace(at, data.size() - at);
    install_index(free_list);
    free_regions.clear();
    for (const auto& [offset, size] : free_list) free_regions.emplace(size, offset);
    data_end_ = std::max(at, data.size());
    damage_.clear();
    dirty = false;
    rebuilding_ = false;
}

void ObjectPack::commit() {
    if (!dirty || damaged() || read_only_) return;
    trim_reserve();
    data.flush();
    const FreeByOffset free_list = next_free_list();
    install_index(free_list);
    give_back();
    free_regions.clear();
    for (const auto& [offset, size] : free_list) free_regions.emplace(size, offset);
    pending_free.clear();
    dirty = false;
}

// Freed slots go back to the file system now, not when new data fills them;
// the free list still names those below the last object, so the format does
// not change. Only after the new index is durable: the old one named them.
void ObjectPack::give_back() {
    uint64_t top_end = 0;
    for (const auto& e : objects.entries())
        top_end = std::max(top_end, e.value.offset + slot_size(e.value.length));
    for (const auto& [offset, size] : pending_free) {
        if (offset >= top_end || data.punch_hole(offset, size)) freed_bytes_ += size;
    }
    if (top_end < data_end_) {
        data_end_ = top_end;
        trim_reserve();
    }
}

void ObjectPack::close_pack() {
    if (data.is_open() && dirty) commit();
    if (data.is_open() && !damaged() && !read_only_) trim_reserve();
    data.close();
    objects.clear();
    free_regions.clear();
    pending_free.clear();
    dirty = false;
    data_end_ = 0;
}

void ObjectPack::destroy_pack() {
    objects.clear();
    free_regions.clear();
    pending_free.clear();
    dirty = false;
    data.close();
    for (const char* ext : {".pck", ".idx", ".idx.tmp"}) {
        const std::string path = sibling(ext);
        if (fs_.unlink(path) != 0 && errno != ENOENT) report_last_error(STOWBOX_MODULE, __LINE__);
    }
}

}  // namespace backup
