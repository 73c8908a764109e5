/*
 * Typed accessors over the "global.xml" settings tree: clean-policy values are read through
 * selected(), while the revision and the worker count sit on root(), and save() raises the
 * revision around the base class's write.
 */
#include "src/config/global_settings.h"

namespace backup {
namespace {

constexpr char kExpireMonths[] = "expire_months";
constexpr char kInterval[] = "interval";
constexpr char kRevisedVersion[] = "revised_version";
constexpr char kThreads[] = "threads";

}  // namespace

// The seeded strings "3" and "604800" equal kDefaultExpireMonths and kDefaultCleanInterval, the
// fallbacks the getters pass to get_uint.
GlobalSettings::GlobalSettings(const std::string& folder)
    : Settings("global.xml", "global", "clean", {{kExpireMonths, "3"}, {kInterval, "604800"}},
               folder) {}

uint32_t GlobalSettings::expire_months() const {
    return selected().get_uint(kExpireMonths, kDefaultExpireMonths);
}

void GlobalSettings::set_expire_months(uint32_t months) {
    selected().set_uint(kExpireMonths, months);
}

uint32_t GlobalSettings::interval() const {
    return selected().get_uint(kInterval, kDefaultCleanInterval);
}

void GlobalSettings::set_interval(uint32_t seconds) {
    selected().set_uint(kInterval, seconds);
}

uint32_t GlobalSettings::keep(std::string_view rule) const {
    return selected().get_uint(rule, 0);
}

void GlobalSettings::set_keep(std::string_view rule, uint32_t count) {
    // A zero count for a rule with no element writes nothing, so leaving a rule at its default
    // keeps the file free of it.
    if (count == 0 && selected().find(rule) == nullptr) return;
    selected().set_uint(rule, count);
}

uint32_t GlobalSettings::revised_version() const {
    return root().get_uint(kRevisedVersion, 0);
}

uint32_t GlobalSettings::threads() const {
    return root().get_uint(kThreads, 0);
}

Status GlobalSettings::save() {
    // Restoring the in-memory revision on failure means a retried save raises it by one from the
    // same starting value.
    const uint32_t previous = revised_version();
    root().set_uint(kRevisedVersion, previous + 1);
    Status saved = Settings::save();
    if (saved != ok) root().set_uint(kRevisedVersion, previous);  // nothing was written
    return saved;
}

}  // namespace backup
