// Serves a MountedTree through the kernel's FUSE, read-only, on several
// threads, until SIGINT, SIGTERM or SIGHUP, or until the file system is
// unmounted from outside (fusermount3 -u); either way it ends unmounted.
#pragma once

#include <functional>
#include <string>

#include "src/base/status.h"
#include "src/mount/mounted_tree.h"

namespace backup {

// `mounted` is called once the tree can be seen at `folder`. Returns ok
// after a clean end, or why it could not mount or serve.
Status serve_mount(MountedTree& tree, const std::string& folder,
                   const std::function<void()>& mounted);

}  // namespace backup
