// The port: the environment variable first, then the setting, then 9010.
#include "src/config/lan_port.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace backup::net {
namespace {

TEST(LanPort, EnvironmentThenSettingThenDefault) {
    struct Case {
        const char* env;  // null: unset
        std::optional<uint16_t> setting;
        uint16_t expected;
    };
    // A valid variable wins over the setting. "0", "65536", "12ab" and the empty string are
    // rejected and fall through to the setting, or to 9010 when there is none.
    const Case cases[] = {
        {nullptr, std::nullopt, 9010}, {nullptr, 9100, 9100},     {"9123", 9100, 9123},
        {"9123", std::nullopt, 9123},  {"0", std::nullopt, 9010}, {"65536", 9100, 9100},
        {"12ab", std::nullopt, 9010},  {"", 9100, 9100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env ? c.env : "(unset)");
        if (c.env)
            setenv("STOWBOX_LAN_PORT", c.env, 1);
        else
            unsetenv("STOWBOX_LAN_PORT");
        EXPECT_EQ(lan_port(c.setting), c.expected);
    }
    // Left unset so later tests do not inherit the last case's value.
    unsetenv("STOWBOX_LAN_PORT");
}

}  // namespace
}  // namespace backup::net
