// The repositories of the peers discovery knows, in one order for a whole
// run: the replication counts holders and picks candidates in that order.
// A peer that cannot be reached is left out; nothing here fails as a whole.
#pragma once

#include <functional>
#include <vector>

#include "rtl/tstring.h"
#include "src/content/repo.h"

namespace backup {

struct PeerRepo {
    rtl::U8String machine;
    RepoPtr repo;
};

using PeerPool = std::vector<PeerRepo>;
// Builds the pool at the start of a run; tests hand in repositories of their own.
using PeerPoolSource = std::function<PeerPool()>;

// Every peer of the peer table whose repository could be opened, in the
// table's listing order.
PeerPool open_peer_pool();

// The pool in the order `own_machine` prefers its peers: by SHA-256 of the
// two machine names. The table's order is much the same on every machine,
// so all would pick the same first peers for their copies; this order
// differs per installation and stays the same run after run.
PeerPool in_preference_order(PeerPool pool, const rtl::U8String& own_machine);

}  // namespace backup
