// Rebuilds the index of a pack that lost it or that names envelopes its
// data does not hold (every entry is checked against the pack; the sound
// ones stay): every backup in the catalogue is walked, and each object no
// pack holds is looked for among the envelopes outside the sound entries'
// slots; an envelope is taken only when it proves it was sealed for that id
// (its tag, or for an empty payload the id of empty content). The data files
// are never written.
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
    uint64_t unreadable = 0;           // held listings or block lists that did not read
};

PackRepair repair_packs(LocalRepo& repo);

}  // namespace backup
