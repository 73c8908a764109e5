#include "src/lan/lan_switch.h"

#include <atomic>

#include "src/config/settings.h"

namespace backup {
namespace {

constexpr char kLanEnabled[] = "lan_enabled";

std::atomic<bool>& process_switch_off() {
    static std::atomic<bool> off{false};
    return off;
}

}  // namespace

// The switch lives in repo.xml, which is this installation's own; global.xml
// travels to the other installations.
bool lan_enabled(const std::string& folder) {
    if (process_switch_off().load()) return false;
    const Settings settings("repo.xml", "repository", {}, {}, folder);
    return settings.root().get_uint(kLanEnabled, 1) != 0;
}

Status set_lan_setting(bool enabled, const std::string& folder) {
    Settings settings("repo.xml", "repository", {}, {}, folder);
    settings.root().set_uint(kLanEnabled, enabled ? 1 : 0);
    return settings.save();
}

void disable_lan_for_process() {
    process_switch_off().store(true);
}

}  // namespace backup
