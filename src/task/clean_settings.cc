/*
 * Reads and writes the keep rules through rule_fields, which lines KeepRules' four fields up with
 * kKeepRuleNames by position.
 */
#include "src/task/clean_settings.h"

#include "src/config/global_settings.h"

namespace backup {
namespace {

std::array<uint32_t*, 4> rule_fields(KeepRules& rules) {
    return {&rules.last, &rules.daily, &rules.weekly, &rules.monthly};
}

}  // namespace

CleanPolicy stored_clean_policy(const GlobalSettings& global) {
    CleanPolicy stored{global.expire_months(), global.interval(), {}};
    const std::array<uint32_t*, 4> fields = rule_fields(stored.keep);
    for (size_t i = 0; i < fields.size(); ++i) *fields[i] = global.keep(kKeepRuleNames[i]);
    return stored;
}

void store_keep_rules(GlobalSettings& global, const KeepRules& rules) {
    // rule_fields needs a mutable KeepRules, and `rules` is const.
    KeepRules copy = rules;
    const std::array<uint32_t*, 4> fields = rule_fields(copy);
    for (size_t i = 0; i < fields.size(); ++i) global.set_keep(kKeepRuleNames[i], *fields[i]);
}

}  // namespace backup
