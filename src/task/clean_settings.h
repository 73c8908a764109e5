// The clean policy: months after which backups expire, the keep rules that
// hold some older ones back, and the clean task's period. The agent (or a
// command) owns the one in force, loaded from the global settings at start-up
// and replaced when a newer global settings file arrives.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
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

// The policy in force for one agent or command, shared by the tasks that
// read it (the clean task, the copies' cutoff) while it may be replaced.
class CleanPolicySource {
  public:
    explicit CleanPolicySource(CleanPolicy policy = {}) : policy_(policy) {}
    CleanPolicy get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return policy_;
    }
    void set(CleanPolicy policy) {
        std::lock_guard<std::mutex> lock(mutex_);
        policy_ = policy;
    }

  private:
    mutable std::mutex mutex_;
    CleanPolicy policy_;
};

using CleanPolicyPtr = std::shared_ptr<CleanPolicySource>;

// A source of its own holding `policy` (the default one unless given).
inline CleanPolicyPtr own_clean_policy(CleanPolicy policy = {}) {
    return std::make_shared<CleanPolicySource>(policy);
}

}  // namespace backup
