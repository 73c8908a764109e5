/*
 * Works out in local time when the next replication run is due and whether a run falls in the
 * full-pass window.
 */
#include "src/replication/next_run_time.h"

namespace backup {
namespace {

constexpr int kRunHour = 10;
constexpr int kLastFullPassHour = 16;

std::tm local(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

// 10:00 of the day `tm` names, `days_on` days later; mktime settles
// month ends and daylight-saving changes.
std::time_t at_run_hour(std::tm tm, int days_on) {
    tm.tm_mday += days_on;
    tm.tm_hour = kRunHour;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    // A value of -1 lets mktime decide whether daylight saving applies on the target day.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

}  // namespace

std::time_t next_replication_time(std::time_t now) {
    const std::tm today = local(now);
    std::time_t next = at_run_hour(today, 0);
    int days_on = 0;
    // For example, Friday at 11:00 moves the run to Saturday at 10:00, which the weekday switch
    // then moves on to Monday.
    if (now > next) next = at_run_hour(today, ++days_on);
    switch (local(next).tm_wday) {
        case 6:  // Saturday
            return at_run_hour(today, days_on + 2);
        case 0:  // Sunday
            return at_run_hour(today, days_on + 1);
        default:
            return next;
    }
}

uint32_t seconds_to_next_replication(std::time_t now) {
    // The difference is never negative, because next_replication_time never returns a time before
    // now.
    return static_cast<uint32_t>(next_replication_time(now) - now);
}

bool in_full_pass_window(std::time_t now) {
    const std::tm tm = local(now);
    return tm.tm_wday >= 1 && tm.tm_wday <= 5 && tm.tm_hour >= kRunHour &&
           tm.tm_hour <= kLastFullPassHour;
}

}  // namespace backup
