#include "src/task/clean_settings.h"

#include <mutex>

#include "src/config/global_settings.h"

namespace backup {
namespace {

std::mutex& policy_mutex() {
    static std::mutex m;
    return m;
}

CleanPolicy& policy() {
    static CleanPolicy p;
    return p;
}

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
    KeepRules copy = rules;
    const std::array<uint32_t*, 4> fields = rule_fields(copy);
    for (size_t i = 0; i < fields.size(); ++i) global.set_keep(kKeepRuleNames[i], *fields[i]);
}

CleanPolicy clean_policy() {
    std::lock_guard<std::mutex> lock(policy_mutex());
    return policy();
}

void set_clean_policy(CleanPolicy p) {
    std::lock_guard<std::mutex> lock(policy_mutex());
    policy() = p;
}

}  // namespace backup
