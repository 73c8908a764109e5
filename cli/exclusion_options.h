// The exclusion options that `backup` and `tasks add` share:
// --exclude PATTERN (repeatable), --exclude-file FILE, --exclude-caches.
#pragma once

#include "cli/args.h"
#include "src/task/exclusion_rules.h"

namespace cli {

struct ExclusionOptions {
    backup::ExclusionRules rules;
    bool given = false;  // any of the options appeared
};

ExclusionOptions take_exclusions(Args& args);

}  // namespace cli
