// backup --dry-run: what a backup of a source would store, with sizes, read
// from the file system alone (the repository is neither opened nor written).
#pragma once

#include <string>

#include "src/task/exclusion_rules.h"

namespace cli {

struct PreviewTotals {
    uint64_t files = 0, folders = 0, links = 0, bytes = 0, excluded = 0;
};

// Lists every entry of `source` that would be stored (after the exclusions)
// on stdout, or as JSON entries; returns the totals.
PreviewTotals preview_backup(const std::string& source, const backup::ExclusionRules& rules,
                             bool json, bool list_entries);

}  // namespace cli
