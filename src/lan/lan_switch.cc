#include "src/lan/lan_switch.h"

#include "src/config/settings.h"

namespace backup {
namespace {

constexpr char kLanEnabled[] = "lan_enabled";

}  // namespace

// The switch lives in repo.xml, which is this installation's own; global.xml
// travels to the other installations.
bool lan_enabled(const std::string& folder) {
    const Settings settings("repo.xml", "repository", {}, {}, folder);
    return settings.root().get_uint(kLanEnabled, 1) != 0;
}

Status set_lan_setting(bool enabled, const std::string& folder) {
    Settings settings("repo.xml", "repository", {}, {}, folder);
    settings.root().set_uint(kLanEnabled, enabled ? 1 : 0);
    return settings.save();
}

}  // namespace backup
