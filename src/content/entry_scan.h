// Entries of the file system as nodes: what the Env's lstat and folder
// listings say, in the terms a listing keeps.
#pragma once

#include <string>
#include <vector>

#include "src/content/node.h"
#include "src/platform/env.h"
#include "src/platform/vos_posix.h"

namespace backup {

// Fills type, mode, mtime and size of `node` from the entry at `path`
// without following a symbolic link. Type 0 marks what a backup leaves out
// (fifo, socket, device). Throws Exception(failed, errno) naming the path.
bool stat_path(Env& env, const std::string& path, Node& node);

// Appends the entries of `folder` matching the shell pattern (default "*")
// and sorts the whole list by name, byte-wise. An unreadable folder adds
// nothing and raises nothing.
void list_directory(Env& env, const std::string& folder, NodeList& out,
                    const std::string& pattern = "*");

// As list_directory, but says what went wrong: returns the errno of opening
// the folder (0 when it could be listed) and appends every entry that could
// not be examined to `problems`.
int list_directory_checked(Env& env, const std::string& folder, NodeList& out,
                           std::vector<ListingProblem>& problems);

}  // namespace backup
