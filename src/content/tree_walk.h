// One walk over a backup's tree, from a root node through the listings of its
// folders, in pre-order (a folder before its entries) or post-order (its
// entries first), with an optional seen-set for reachability (a node whose id
// was met before is passed over with everything below it) and an explicit
// choice of what a listing that does not read does.
#pragma once

#include <cstdint>
#include <functional>

#include "rtl/func.h"
#include "src/content/backup_walk.h"
#include "src/content/node.h"
#include "src/store/id_set.h"

namespace backup {

class Repository;

enum class WalkOrder : uint8_t { pre, post };

struct WalkPolicy {
    WalkOrder order = WalkOrder::pre;
    IdSet* seen = nullptr;  // shared by several walks to mark what they all reach
    OnUnreadable unreadable = OnUnreadable::stop;
    std::function<void(const Node& folder, const Status& why)> report;
};

struct TreeWalk {
    Status status = ok;  // the listing failure that stopped the walk
    uint64_t unreadable = 0;
};

// In pre-order the visitor returns false to leave a folder's entries
// unwalked. In post-order it returns false when it refused a node, and a
// folder is visited only when every entry was accepted and its listing read:
// what fails leaves every folder above it unvisited. What it throws ends the
// walk; a stop while reading a listing is thrown on, never taken for damage.
using NodeWalkVisitor = rtl::Func<bool(const Node&)>;

TreeWalk walk_tree(Repository& repo, const Node& root, const WalkPolicy& policy,
                   const NodeWalkVisitor& visit);

}  // namespace backup
