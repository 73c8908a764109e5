// The levels of the mount above the stored trees, as the catalogue lists
// them when read: a folder per machine, below it the components of each
// source path as folders, and in a source's folder one folder per version
// and a "latest" link. Small (one record per backup), read whole and
// replaced when stale.
#pragma once

#include <map>
#include <string>

#include "src/content/backup_info.h"
#include "src/content/repo.h"

namespace backup {

struct PathFolder {
    std::map<std::string, PathFolder> folders;   // the next components of source paths
    std::map<std::string, BackupInfo> versions;  // by version folder name
    std::string latest;                          // the newest version's name; empty: none
    std::string
        latest_time;  // its time text: on equal times the last listed wins, as in `versions`
};

struct SourceTree {
    std::map<std::string, PathFolder> machines;  // by machine folder name
};

// Every backup record of every machine. A component of a longer source
// path hides a version or "latest" link of the same name beside it (it is
// the way to other backups; the hidden one stays reachable through
// `stowbox-cli`).
SourceTree read_source_tree(Repository& repo);

}  // namespace backup
