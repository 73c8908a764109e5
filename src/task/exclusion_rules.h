// What a backup leaves out on purpose: glob patterns, matched against an
// entry's path relative to the source (a leading "/" anchors a pattern
// there; any other pattern matches at any depth, also when it holds a "/",
// and a trailing "/" limits it to folders, as in gitignore), and (when asked)
// cache folders: those holding a ".stowbox-exclude" file or a valid
// CACHEDIR.TAG. Kept with a backup task as "exclude" elements of its
// settings and "exclude_caches".
#pragma once

#include <string>
#include <vector>

#include "src/config/xml_node.h"

namespace backup {

class ExclusionRules {
  public:
    std::vector<std::string> patterns;
    bool exclude_caches = false;

    bool empty() const { return patterns.empty() && !exclude_caches; }

    // `relative` is the entry's path below the source, "/" between components;
    // `is_folder` says whether the entry is a real folder (not a link to one).
    bool excludes_path(const std::string& relative, bool is_folder) const;
    // Whether `folder` (a real path) marks itself as a cache.
    bool excludes_folder_content(const std::string& folder) const;

    void save(XmlNode& task) const;
    void load(const XmlNode& task);
};

// The patterns of an exclude file: one per line; blank lines and lines
// starting with "#" are skipped. Throws os_error naming the file when unreadable.
std::vector<std::string> read_exclude_file(const std::string& path);

}  // namespace backup
