// The owners and extended attributes of a folder being backed up and of the
// entries its listing will hold, read when the walk leaves the folder.
#pragma once

#include <string>
#include <vector>

#include "src/content/folder_attrs.h"
#include "src/content/node.h"
#include "src/platform/env.h"

namespace backup {

FolderAttrs capture_folder_attrs(Env& env, const std::string& folder,
                                 const std::vector<Node*>& listed);

}  // namespace backup
