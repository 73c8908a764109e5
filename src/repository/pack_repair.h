// Rebuilds the index of a pack that lost it: every backup in the catalogue
// is walked, and each object no sound pack holds is looked for among the
// envelopes of the lost packs; an envelope is taken only when its tag proves
// it was sealed for that id. The data files are never written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace backup {

class LocalRepo;

struct PackRepair {
    std::vector<std::string> rebuilt;  // "0.pck" of each pack with a new index
    uint64_t recovered = 0;            // objects whose envelope was found and confirmed
    uint64_t unconfirmed = 0;          // envelopes no backup's id confirmed (left out)
    uint64_t still_missing = 0;        // objects the backups need that were not found
};

PackRepair repair_packs(LocalRepo& repo);

}  // namespace backup
