// Owners and extended attributes of a folder's entries, kept beside its
// listing. The listing gains one extra line, the attrs record, whose id names
// an object holding the table below. Readers that predate it see that line as
// an entry of no known type (first letter not d/r/s) under a name that can
// never be a file's (it holds a '/'), and skip it like any such entry; its id
// names a stored object, so clean, sync and repair keep and copy it as they
// would a file's content. Folders backed up without owners have no record, so
// their listing bytes are exactly as before.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/base/block.h"
#include "src/content/node.h"

namespace backup {

// Name and value of each extended attribute, ordered by name.
using XattrSet = std::vector<std::pair<std::string, std::string>>;

struct EntryAttrs {
    uint32_t uid = 0;
    uint32_t gid = 0;
    XattrSet xattrs;
    bool operator==(const EntryAttrs&) const = default;
};

// Keyed by entry name; the empty name is the folder itself.
using FolderAttrs = std::map<std::string, EntryAttrs>;

inline constexpr std::string_view kAttrsRecordName = "/attrs";
// How its line starts, and its length, line feed included.
inline constexpr std::string_view kAttrsRecordStart = "att 0000 ";
inline constexpr size_t kAttrsRecordLength = kNodeLinePrefix + 2 + kAttrsRecordName.size() + 1;

// The table's stored form; identical xattr sets are stored once per table,
// and identical tables share one object.
std::string encode_folder_attrs(const FolderAttrs& attrs);
// Throws failed on bytes that are not such a table.
FolderAttrs decode_folder_attrs(std::string_view bytes);

// The listing with the attrs record naming `attrs_id` inserted where its name
// sorts, so readers that merge listings by name keep working.
std::string with_attrs_record(std::string_view listing, const Id& attrs_id);

// Is this node, as the listing reader returns it, the attrs record?
bool is_attrs_record(const Node& node);

// Removes the attrs record from read entries; its id when there was one.
std::optional<Id> take_attrs_record(NodeList& entries);

class Repository;

// Moves the attrs record out of a loaded folder's `children` and gives the
// folder and each entry the owners and attributes it names. False when the
// record's table cannot be read (damaged or malformed): the entries then
// carry none; a folder without a record is not an error.
bool attach_folder_attrs(Repository& repo, Node& dir);

}  // namespace backup
