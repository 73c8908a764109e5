// Naming a stored version: latest, a date, a time, or the start of an id.
#include "src/browse/version_choice.h"

#include <gtest/gtest.h>

namespace backup {
namespace {

BackupInfo version(const char* time, const char* id_start) {
    BackupInfo info;
    info.time = rtl::U8String(time);
    std::string hex(id_start);
    hex.resize(64, '0');
    EXPECT_TRUE(from_hex(hex, info.id));
    return info;
}

TEST(VersionChoice, EachWayOfNamingAVersionPicksTheRightOneOrNone) {
    const std::vector<BackupInfo> versions = {
        version("2026-12-16 09:00:00", "aa11"), version("2026-12-17 08:00:00", "ab22"),
        version("2026-12-17 18:30:05", "ab23"), version("2026-12-18 07:00:00", "cd44")};
    struct Case {
        const char* name;
        const char* chosen;  // the time of the version chosen, or "" for none
        size_t candidates;
    } const cases[] = {
        {"latest", "2026-12-18 07:00:00", 0},
        {"2026-12-17", "2026-12-17 18:30:05", 0},  // the last of that day
        {"2026-12-17 08", "2026-12-17 08:00:00", 0},
        {"2026-12-17 18:30", "2026-12-17 18:30:05", 0},
        {"2026-12-17T18:30", "2026-12-17 18:30:05", 0},
        {"2026-12-16 09:00:00", "2026-12-16 09:00:00", 0},
        {"2026-12-19", "", 0},
        {"cd", "2026-12-18 07:00:00", 0},
        {"AA1", "2026-12-16 09:00:00", 0},
        {"ab2", "", 2},  // ambiguous: both are offered
        {"ff", "", 0},
        {"yesterday", "", 0},
        {"2026-12-1", "", 0},
    };
    for (const Case& c : cases) {
        const VersionChoice choice = choose_version(versions, c.name);
        EXPECT_EQ(choice.chosen ? choice.chosen->time.str() : "", c.chosen) << c.name;
        EXPECT_EQ(choice.candidates.size(), c.candidates) << c.name;
    }
    EXPECT_FALSE(choose_version({}, "latest").chosen);
}

}  // namespace
}  // namespace backup
