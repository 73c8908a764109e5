// A pack: envelopes in 256-byte-aligned slots of B.pck, listed by B.idx.
// The index lives in memory and is rewritten whole on commit; space freed
// since the last commit is not reused until an index without it is durable,
// so a crash always leaves a data file that agrees with the last index.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "rtl/tstring.h"
#include "src/base/block.h"
#include "src/base/status.h"
#include "src/crypto/repo_cipher.h"
#include "src/store/id_map.h"
#include "src/store/map_file.h"

namespace backup {

class Exception;

inline constexpr uint64_t kSlotAlign = 256;
inline constexpr uint64_t kSmallRegion =
    65537;  // smaller free regions are reused by exact fit only
inline constexpr uint64_t kGrowStep = 64 << 20;  // appends reserve file space in steps this large
inline constexpr uint64_t kWritebackStep = 32 << 20;  // appended bytes handed to the disk at a time

inline uint64_t slot_size(uint64_t length) {
    return (length + kSlotAlign - 1) & ~(kSlotAlign - 1);
}

struct PackLocation {
    uint64_t offset;
    uint64_t length;  // exact envelope length
};

class ObjectPack {
  public:
    // Every file operation goes through `fs` (the OS unless a test gives
    // another); it must outlive the pack.
    explicit ObjectPack(FileSystem& fs = posix_file_system()) : fs_(fs), data(fs) {}
    ~ObjectPack();
    ObjectPack(const ObjectPack&) = delete;
    ObjectPack& operator=(const ObjectPack&) = delete;

    // read_only and read_write open an existing pack; create makes a new
    // one (B.pck must not exist) with an empty committed index. A pack whose
    // files cannot be read whole is kept as damaged: what can be read stays
    // readable, nothing is ever written to it, and damage() says why.
    enum class Access { read_only, read_write, create };
    void open_pack(const std::string& base, Access access);
    bool data_open() const { return data.is_open(); }
    bool damaged() const { return !damage_.empty(); }
    const std::string& damage() const { return damage_; }
    // Bytes given back to the file system since the pack was opened.
    uint64_t freed_bytes() const { return freed_bytes_; }

    bool contains(const Id& id) const { return objects.contains(id); }
    const PackLocation* location_of(const Id& id) const { return objects.find(id); }
    // By pread, never through the view: several threads may read at once.
    Status get(const Id& id, uint8_t* buffer, uint64_t& capacity) const;
    Status put(const Id& id, const uint8_t* bytes, uint64_t length);
    // A put in three steps, so that the copy of a large envelope can run
    // outside the owner's lock: a slot is taken (lock held), filled (no
    // lock: only the slot's own bytes are touched), then published or given
    // back (lock held). Nothing may commit, close or remove while a slot is
    // taken but not yet published or given back.
    Status take_slot(uint64_t length, uint64_t& offset);
    Status fill_slot(uint64_t offset, const uint8_t* bytes, uint64_t length) const;
    void publish(const Id& id, uint64_t offset, uint64_t length);
    void give_slot_back(uint64_t offset, uint64_t length);
    Status replace(const Id& id, const uint8_t* bytes, uint64_t length);
    Status remove(const Id& id);
    std::vector<Id> list_ids() const;
    size_t object_count() const { return objects.size(); }
    void commit();
    void close_pack();
    void destroy_pack();

    // Rebuilding an index that was lost or cannot be trusted: the entries
    // checked against the data, the slots no sound entry holds that hold a
    // plausible envelope, the envelope at one of them, adopting a confirmed
    // one, and writing the index of what is held (the data stays as it is).
    // drop_unsound_entries drops every entry whose envelope is not sealed for
    // its id where the index puts it, and every free region over a held slot;
    // true when the index is to be rebuilt (something dropped, or damaged).
    bool drop_unsound_entries(const RepoCipher& cipher);
    bool rebuilding() const { return rebuilding_; }
    // A rebuild that found nothing to keep: the files stay, the pack damaged.
    void give_up_rebuild();
    std::vector<PackLocation> scan_envelopes();
    // Whether the envelope at `at` is sealed for `id`.
    bool seals_at(const PackLocation& at, const RepoCipher& cipher, const Id& id);
    // The first half of the ids the envelope at `at` can be sealed for.
    bool prefix_at(const PackLocation& at, const RepoCipher& cipher, Block16& prefix);
    void adopt(const Id& id, const PackLocation& at) { objects.insert(id, at); }
    // An entry whose id lost bytes the tag does not cover, moved to its real
    // id; the index is then to be rebuilt.
    void rename_entry(const Id& from, const Id& to);
    void write_rebuilt_index();

  private:
    // The header and the last 16 bytes of the envelope at `at` (its seal).
    bool read_seal(const PackLocation& at, uint8_t* header, uint8_t* last);
    using FreeBySize = std::multimap<uint64_t, uint64_t>;  // size -> offset
    using FreeByOffset = std::map<uint64_t, uint64_t>;     // offset -> size

    void create_files();
    bool index_absent() const;
    void load_index(const std::string& index_path);
    void read_index(MappedFile& index);
    // Whether an envelope of exactly its length begins where each entry points.
    bool every_entry_finds_its_envelope();
    void mark_damaged(std::string why);
    Status failure(const Exception& e, const char* what) const;
    Status unwritable() const;  // damaged or read-only
    std::string file_name(const char* extension) const;
    void give_back();
    void reserve(uint64_t end);
    void trim_reserve();
    void start_writeback();
    Status allocate(uint64_t length, uint64_t& offset);
    Status allocate_and_write(const uint8_t* bytes, uint64_t length, uint64_t& offset);
    void release(uint64_t offset, uint64_t length);
    FreeByOffset next_free_list() const;
    void write_index(const std::string& temp_path, const FreeByOffset& free_list);
    void install_index(const FreeByOffset& free_list);
    std::string sibling(const char* extension) const;

    FileSystem& fs_;
    IdMap<PackLocation> objects;
    FreeByOffset pending_free;  // released since the last commit; not reusable yet
    FreeBySize free_regions;    // free in the last committed index; reusable now
    MappedFile data;
    bool dirty = false;
    uint64_t data_end_ = 0;  // end of the last slot; the file may run further (reserve)
    uint64_t writeback_from_ = 0;  // appended bytes before this are on their way to the disk
    std::string base_;
    bool read_only_ = false;
    std::string damage_;
    uint64_t freed_bytes_ = 0;
    bool rebuilding_ = false;  // drop_unsound_entries found the index wanting
};

}  // namespace backup
