// The walks of a backup copy. Objects reach the destination children before
// parents: every block before the index naming it, every entry's object
// before the listing naming it. So an object's presence in the destination
// implies its whole subtree's, even after an interrupted copy.
#pragma once

#include <cstdint>
#include <functional>

#include "src/content/repo.h"
#include "src/sync/object_copier.h"
#include "src/task/task.h"

namespace backup {

// Visits every node under `root` (root included), each directory after all
// its entries, reading listings from `from`. A directory whose listing or
// some entry failed is not visited. `task.check_stop()` runs between nodes;
// `stopped` ends the walk, any other failure is remembered and the walk goes
// on. Returns the last failure, or ok.
using NodeStep = std::function<Status(const Node&)>;
Status walk_children_first(const Task& task, const Node& root, Repository& from, const NodeStep& visit);

// Copies every object of one content tree (leaves, then the indexes over
// them), calling `on_block` with each object's content size. One object at
// a time, each looked up on its own.
using BlockStep = std::function<void(uint64_t size)>;
void copy_content(Repository& source, Repository& destination, const Id& id, const BlockStep& on_block);

// Copies every object under `root` children first through an ObjectCopier
// (batched lookups, transfers in flight), calling `visit` for each node once
// its objects are queued and `on_block` with each object's content size.
// Returns as walk_children_first; a transfer that failed fails the node
// being visited when it is reported, and every directory above it, so no
// listing naming a missing object is written. Ends once every queued
// transfer has.
Status copy_tree(const Task& task, const Node& root, Repository& source,
                 Repository& destination, const NodeStep& visit, const BlockStep& on_block);

}  // namespace backup
