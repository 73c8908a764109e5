// The process-wide clean policy: months after which backups expire, the keep
// rules that hold some older ones back, and the clean task's period. Loaded
// from the global settings at start-up and when a newer global settings
// file arrives.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "src/task/clean_keep.h"

namespace backup {

class GlobalSettings;

struct CleanPolicy {
    uint32_t expire_months = 3;
    uint32_t interval = 604800;  // seconds
    KeepRules keep = {};         // none unless stored or given
};

// The names of the keep rules in the clean settings, in KeepRules' order.
inline constexpr std::array<std::string_view, 4> kKeepRuleNames = {"keep_last", "keep_daily",
                                                                   "keep_weekly", "keep_monthly"};

// The clean policy stored in global.xml.
CleanPolicy stored_clean_policy(const GlobalSettings& global);
// Stores the keep rules into global.xml's clean element (the caller saves).
void store_keep_rules(GlobalSettings& global, const KeepRules& rules);

CleanPolicy clean_policy();
void set_clean_policy(CleanPolicy policy);

}  // namespace backup
