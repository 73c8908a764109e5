/*
 * Encodes per-folder tables of owners and extended attributes, and splices a record line naming
 * the stored table into listings. The encoder writes the magic, then the distinct xattr sets, then
 * entries that refer to a set by number. The decoder is its strict inverse, checking every count
 * and length against the bytes left and throwing on leftovers. with_attrs_record, is_attrs_record
 * and take_attrs_record add, recognise and remove the listing line.
 */
#include "src/content/folder_attrs.h"

#include <algorithm>

#include "src/base/exception.h"

namespace backup {
namespace {

constexpr std::string_view kMagic = "SBA1";

// Writes a little-endian base-128 number: seven bits per byte, with the high bit meaning more
// follows. 300 is written as 0xAC 0x02.
void put_number(std::string& out, uint64_t value) {
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7f) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

void put_bytes(std::string& out, std::string_view bytes) {
    put_number(out, bytes.size());
    out += bytes;
}

class Reader {
  public:
    explicit Reader(std::string_view bytes) : rest_(bytes) {}

    uint64_t number() {
        uint64_t value = 0;
        // Reads at most ten bytes (shifts 0 to 63); a tenth byte that still has its high bit set
        // throws.
        for (int shift = 0; shift < 64; shift += 7) {
            if (rest_.empty()) bad();
            const auto byte = static_cast<unsigned char>(rest_.front());
            rest_.remove_prefix(1);
            value |= uint64_t{byte & 0x7fu} << shift;
            if (!(byte & 0x80)) return value;
        }
        bad();
    }

    uint32_t id_number() {
        const uint64_t value = number();
        if (value > UINT32_MAX) bad();
        return static_cast<uint32_t>(value);
    }

    std::string bytes() {
        const uint64_t length = number();
        // The length is checked against the bytes left before anything is copied.
        if (length > rest_.size()) bad();
        std::string out(rest_.substr(0, length));
        rest_.remove_prefix(length);
        return out;
    }

    // A count of items that each take at least one byte.
    uint64_t count() {
        // Bounding by the bytes left makes a forged count, such as a billion in a twenty-byte
        // table, throw before any vector is sized.
        const uint64_t value = number();
        if (value > rest_.size()) bad();
        return value;
    }

    bool at_end() const { return rest_.empty(); }

    [[noreturn]] static void bad() {
        STOWBOX_THROW_MSG(failed, 0, "malformed owners and attributes table");
    }

  private:
    std::string_view rest_;
};

std::string record_line(const Id& attrs_id) {
    // Gives "att 0000 ", the hex id, " 0 /attrs" and a line feed.
    return std::string(kAttrsRecordStart) + to_hex(attrs_id) + " 0 " + std::string(kAttrsRecordName) + "\n";
}

}  // namespace

// Magic, the distinct xattr sets, then per entry: name, uid, gid and the
// set's number plus one (0 for none).
std::string encode_folder_attrs(const FolderAttrs& attrs) {
    std::vector<const XattrSet*> sets;
    std::map<XattrSet, uint64_t> set_number;
    for (const auto& [name, entry] : attrs) {
        // Sets are numbered in order of first appearance; entries without attributes refer to no
        // set.
        if (entry.xattrs.empty() || set_number.contains(entry.xattrs)) continue;
        set_number.emplace(entry.xattrs, sets.size());
        sets.push_back(&entry.xattrs);
    }
    std::string out(kMagic);
    put_number(out, sets.size());
    for (const XattrSet* set : sets) {
        put_number(out, set->size());
        for (const auto& [name, value] : *set) {
            put_bytes(out, name);
            put_bytes(out, value);
        }
    }
    put_number(out, attrs.size());
    for (const auto& [name, entry] : attrs) {
        put_bytes(out, name);
        put_number(out, entry.uid);
        put_number(out, entry.gid);
        // Two entries sharing the first set both write 1; an entry without attributes writes 0.
        put_number(out, entry.xattrs.empty() ? 0 : set_number.at(entry.xattrs) + 1);
    }
    return out;
}

FolderAttrs decode_folder_attrs(std::string_view bytes) {
    if (!bytes.starts_with(kMagic)) Reader::bad();
    Reader in(bytes.substr(kMagic.size()));
    std::vector<XattrSet> sets(in.count());
    for (XattrSet& set : sets) {
        set.resize(in.count());
        for (auto& [name, value] : set) {
            name = in.bytes();
            value = in.bytes();
        }
    }
    FolderAttrs attrs;
    for (uint64_t n = in.count(); n > 0; --n) {
        std::string name = in.bytes();
        EntryAttrs entry;
        entry.uid = in.id_number();
        entry.gid = in.id_number();
        const uint64_t set = in.number();
        // Set numbers are one-based, with 0 meaning none; a number above the set count throws.
        if (set > sets.size()) Reader::bad();
        if (set > 0) entry.xattrs = sets[set - 1];
        // If a name repeats, the last entry wins.
        attrs.insert_or_assign(std::move(name), std::move(entry));
    }
    // Bytes left over after the last entry make the whole table malformed.
    if (!in.at_end()) Reader::bad();
    return attrs;
}

std::string with_attrs_record(std::string_view listing, const Id& attrs_id) {
    size_t at = 0;
    while (at < listing.size()) {
        Node entry;
        const size_t next = at + parse_node_line(listing.substr(at), entry);
        // Lines whose names sort at or before "/attrs" are skipped; "-x" stays before the record
        // and "a" goes after it. An empty listing gets the record alone.
        if (kAttrsRecordName < entry.name.view()) break;
        at = next;
    }
    std::string out(listing.substr(0, at));
    out += record_line(attrs_id);
    out += listing.substr(at);
    return out;
}

bool is_attrs_record(const Node& node) {
    // Both the absent type and the exact name are needed, so an ordinary entry can never match.
    return node.type == kNodeNone && node.name.view() == kAttrsRecordName;
}

std::optional<Id> take_attrs_record(NodeList& entries) {
    std::optional<Id> found;
    for (auto it = entries.begin(); it != entries.end();) {
        if (!is_attrs_record(*it)) {
            ++it;
            continue;
        }
        found = it->id;
        // Every matching record is removed; if there are several, the last one's id is returned.
        it = entries.erase(it);
    }
    return found;
}

}  // namespace backup
