// Which peers of a pool hold a backup: a peer whose catalogue knows the
// record holds it, one that answers otherwise is a candidate for a copy,
// and one that cannot be asked is neither.
#pragma once

#include <vector>

#include "src/base/block.h"
#include "src/content/repo.h"
#include "src/replication/peer_pool.h"

namespace backup {

struct Holders {
    std::vector<const PeerRepo*> holders;     // in pool order
    std::vector<const PeerRepo*> candidates;  // in pool order
};

Holders find_holders(const PeerPool& pool, const Id& backup);

// The backups of `device` in `repo`, through its catalogue.
Status backups_of_device(Repository& repo, const rtl::U8String& device, IdList& backups);

}  // namespace backup
