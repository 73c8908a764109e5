// "global.xml": the organisation-wide clean policy and its revision, which
// decides which copy wins when installations exchange the file, beside this
// installation's own settings (servers, worker count), which never travel
// (shared_policy.h says which elements do).
#pragma once

#include <cstdint>
#include <string_view>

#include "src/config/settings.h"

namespace backup {

class GlobalSettings : public Settings {
  public:
    static constexpr uint32_t kDefaultExpireMonths = 3;
    static constexpr uint32_t kDefaultCleanInterval = 604800;  // a week, in seconds

    explicit GlobalSettings(const std::string& folder = {});

    uint32_t expire_months() const;
    void set_expire_months(uint32_t months);
    // Clean period in seconds.
    uint32_t interval() const;
    void set_interval(uint32_t seconds);
    // A keep rule of the clean policy ("keep_last", "keep_daily",
    // "keep_weekly", "keep_monthly"): 0, the default, when absent.
    uint32_t keep(std::string_view rule) const;
    // Writes the rule's element unless it is absent and stays 0.
    void set_keep(std::string_view rule, uint32_t count);
    uint32_t revised_version() const;
    // This installation's worker count for bulk work ("threads"; 0: one
    // per online core). Beside the clean policy, never part of it.
    uint32_t threads() const;

    // Raises "revised_version" by one, then writes the file.
    Status save() override;
};

}  // namespace backup
