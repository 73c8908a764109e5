// The keep rules of the clean policy, beside its age in months: the newest N
// backups, and the newest backup of each of the last N days, ISO weeks and
// months that have backups. Times are the stored "%F %T" local times, so a
// day is the calendar day the user saw, whatever the clock changes did.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace backup {

struct KeepRules {
    uint32_t last = 0;
    uint32_t daily = 0;
    uint32_t weekly = 0;
    uint32_t monthly = 0;

    bool any() const { return last != 0 || daily != 0 || weekly != 0 || monthly != 0; }
    bool operator==(const KeepRules&) const = default;
};

// For each of `times` ("%F %T", any order), whether a rule keeps it. Of
// equal times, the one listed last counts as the newer.
std::vector<bool> kept_by_rules(const std::vector<std::string>& times, const KeepRules& rules);

// "YYYY-Www" of the ISO week holding the date that starts `time` ("%F ...").
std::string iso_week_of(const std::string& time);

}  // namespace backup
