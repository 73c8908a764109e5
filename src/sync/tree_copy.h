// The walks of a backup copy. Objects reach the destination children before
// parents: every block before the index naming it, every entry's object
// before the listing naming it. So an object's presence in the destination
// implies its whole subtree's, even after an interrupted copy.
#pragma once

#include <cstdint>
#include <functional>

#include "src/content/repo_ex.h"
#include "src/task/task.h"

namespace backup {

// Visits every node under `root` (root included), each directory after all
// its entries, reading listings from `from`. A directory whose listing or
// some entry failed is not visited. `task.check_stop()` runs between nodes;
// `stopped` ends the walk, any other failure is remembered and the walk goes
// on. Returns the last failure, or ok.
using NodeStep = std::function<Status(const Node&)>;
Status walk_children_first(const Task& task, const Node& root, RepoEx& from, const NodeStep& visit);

// Copies every object of one content tree (leaves, then the indexes over
// them), calling `on_block` with each object's content size.
using BlockStep = std::function<void(uint64_t size)>;
void copy_content(RepoEx& source, RepoEx& destination, const Id& id, const BlockStep& on_block);

}  // namespace backup
