// Rebuilds catalogue records from the packs when the catalogue was lost or
// replaced: every listing that no other listing names is the root of a
// backup. A listing is recognised only when its content matches its id and
// it reads back as a well-formed listing, so no file's content passes for
// one by chance. What the packs cannot tell (the device, the source path,
// the time of the backup) is made up and said so in the record's note.
#pragma once

#include <cstdint>
#include <vector>

#include "src/content/backup_info.h"

namespace backup {

class Repository;

struct CatalogueRebuild {
    std::vector<BackupInfo> added;  // one record per backup root found
    uint64_t listings = 0;          // listings seen among the objects
    uint64_t unreadable = 0;        // objects that could not be read at all
    uint64_t already_listed = 0;    // roots some record of the catalogue names already
};

// The note every rebuilt record carries.
extern const char* const kRebuiltNote;

// Adds a record for every backup root of `repo` that no record names,
// under this installation's device and the path "/rebuilt/<first 16 hex
// digits of the root id>".
CatalogueRebuild rebuild_catalogue(Repository& repo);

// True when the catalogue lists no backup at all.
bool catalogue_is_empty(Repository& repo);

}  // namespace backup
