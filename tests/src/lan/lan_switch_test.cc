// The LAN switch: the "lan_enabled" setting of repo.xml (on unless 0); and
// the LAN port override.
#include "src/lan/lan_switch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "src/config/lan_port.h"
#include "src/config/repo_settings.h"
#include "tests/src/temp_dir.h"

namespace backup {
namespace {

// With no settings file at all the LAN counts as on; a repo URL is saved first so the check after
// turning the LAN off shows that set_lan_setting rewrote the file without dropping that URL.
TEST(LanSwitch, SettingTurnsTheLanOffAndOnAndKeepsTheRestOfTheFile) {
    test::TempDir folder;
    EXPECT_TRUE(lan_enabled(folder.path()));  // no file: on

    RepoSettings repo(InstallationKey{}, folder.path());
    repo.set_repo_url("file:///srv/backup");
    ASSERT_EQ(repo.save(), ok);
    ASSERT_EQ(set_lan_setting(false, folder.path()), ok);
    EXPECT_FALSE(lan_enabled(folder.path()));
    EXPECT_EQ(RepoSettings(InstallationKey{}, folder.path()).repo_url(), "file:///srv/backup");
    ASSERT_EQ(set_lan_setting(true, folder.path()), ok);
    EXPECT_TRUE(lan_enabled(folder.path()));
}

TEST(LanPort, EnvironmentOverridesOnlyWithAValidPort) {
    const struct {
        const char* value;  // null: unset
        uint16_t port;
    } cases[] = {{nullptr, 9010}, {"19010", 19010}, {"65535", 65535}, {"0", 9010},
                 {"65536", 9010}, {"90x", 9010},    {"", 9010},       {"-1", 9010}};
    for (const auto& c : cases) {
        // Overwrite flag 1 makes each case replace the previous case's value.
        if (c.value)
            setenv("STOWBOX_LAN_PORT", c.value, 1);
        else
            unsetenv("STOWBOX_LAN_PORT");
        EXPECT_EQ(lan_port(), c.port) << (c.value ? c.value : "unset");
    }
    // Unset again so later tests in this process see the default port.
    unsetenv("STOWBOX_LAN_PORT");
}

}  // namespace
}  // namespace backup
