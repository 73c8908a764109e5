// The replication's time rules: the next run at 10:00 on a working day and
// the window of the full pass, in local time (UTC here).
#include "src/replication/next_run_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace backup {
namespace {

class ReplicationTime : public ::testing::Test {
  protected:
    // TZ is set to UTC once for the whole suite and tzset applies it, so the local-time rules
    // under test see the same clock fields that timegm put into each instant; under any other zone
    // every expected hour would shift.
    static void SetUpTestSuite() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // 2026-12-14 is a Monday.
    static std::time_t at(int day_of_december, int hour, int minute) {
        std::tm tm{};
        // tm_mon counts from zero, so 11 is December; timegm normalises a day of 32 into the first
        // day of the following January, which the last case relies on.
        tm.tm_year = 2026 - 1900, tm.tm_mon = 11, tm.tm_mday = day_of_december;
        tm.tm_hour = hour, tm.tm_min = minute, tm.tm_isdst = 0;
        return timegm(&tm);
    }
};

TEST_F(ReplicationTime, NextRunFallsAtTenOnAWorkingDay) {
    struct Case {
        const char* name;
        std::time_t end_of_run, next;
    };
    const Case cases[] = {
        {"Friday 09:30: the same day", at(18, 9, 30), at(18, 10, 0)},
        {"Friday 11:00: Monday", at(18, 11, 0), at(21, 10, 0)},
        {"Sunday 10:00: Monday", at(20, 10, 0), at(21, 10, 0)},
        {"Saturday 08:00: Monday", at(19, 8, 0), at(21, 10, 0)},
        {"Wednesday 10:00 exactly: now", at(16, 10, 0), at(16, 10, 0)},
        {"Wednesday 17:05: Thursday", at(16, 17, 5), at(17, 10, 0)},
        {"Thursday 31st 12:00: Friday 1st of the next year", at(31, 12, 0), at(32, 10, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(next_replication_time(c.end_of_run), c.next);
        // The seconds form must equal the gap to the next run; for example, Friday 11:00 to Monday
        // 10:00 is 71 hours, 255600 seconds.
        EXPECT_EQ(seconds_to_next_replication(c.end_of_run),
                  static_cast<uint32_t>(c.next - c.end_of_run));
    }
}

// Friday 16:59 is inside the window and Wednesday 17:05 is not, so the window runs through the
// whole of hour 16 and does not end at 16:00.
TEST_F(ReplicationTime, FullPassOnlyOnWorkingDaysFromTenToSixteen) {
    struct Case {
        const char* name;
        std::time_t now;
        bool full;
    };
    const Case cases[] = {
        {"Monday 10:00", at(14, 10, 0), true},    {"Monday 09:59", at(14, 9, 59), false},
        {"Friday 16:59", at(18, 16, 59), true},   {"Wednesday 17:05", at(16, 17, 5), false},
        {"Saturday 11:00", at(19, 11, 0), false}, {"Sunday 12:00", at(20, 12, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(in_full_pass_window(c.now), c.full);
    }
}

}  // namespace
}  // namespace backup
