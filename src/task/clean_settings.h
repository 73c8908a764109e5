// The process-wide clean policy: months after which backups expire and the
// clean task's period. Loaded from the global settings at start-up and when
// a newer global settings file arrives.
#pragma once

#include <cstdint>

namespace backup {

struct CleanPolicy {
    uint32_t expire_months = 3;
    uint32_t interval = 604800;  // seconds
};

CleanPolicy clean_policy();
void set_clean_policy(CleanPolicy policy);

}  // namespace backup
