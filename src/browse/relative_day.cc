/*
 * Parses a backup's local time text, gives both it and now a day number whose division by 7 yields
 * a Monday-based week, and picks the nearest fitting translated hint, from the same day back to
 * last week.
 */
#include "src/browse/relative_day.h"

#include <chrono>

#include "src/base/translate.h"

namespace backup {
namespace {

constexpr const char* kWeekdays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                     "Friday", "Saturday", "Sunday"};
constexpr const char* kLastWeekdays[] = {"last Monday", "last Tuesday",  "last Wednesday",
                                         "last Thursday", "last Friday", "last Saturday",
                                         "last Sunday"};

std::string in_brackets(const char* english) {
    return std::string(" (") + tr(english) + ")";
}

// Days counted so that day / 7 is the week (Monday to Sunday) and day % 7
// the weekday (0 = Monday); 1970-01-01 was a Thursday.
int64_t day_number(const std::tm& local) {
    using namespace std::chrono;
    const year_month_day date{year(local.tm_year + 1900),
                              month(static_cast<unsigned>(local.tm_mon + 1)),
                              day(static_cast<unsigned>(local.tm_mday))};
    // With 3 added, 1970-01-01 becomes day 3: week 0, remainder 3, which is Thursday.
    return sys_days(date).time_since_epoch().count() + 3;
}

}  // namespace

std::string relative_day_suffix(std::string_view time_text, std::time_t now) {
    const std::string text(time_text);
    std::tm then{};
    const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &then);
    if (end == nullptr) return {};
    // -1 lets mktime work out daylight saving itself.
    then.tm_isdst = -1;
    // mktime may normalise its argument, so it gets a copy and `then` keeps the parsed fields for
    // the hour and day tests.
    std::tm copy = then;
    const std::time_t then_time = std::mktime(&copy);
    if (then_time == static_cast<std::time_t>(-1) || then_time >= now) return {};
    std::tm today{};
    if (localtime_r(&now, &today) == nullptr) return {};

    const int64_t d = day_number(then);
    const int64_t n = day_number(today);
    // The order settles overlaps: with now a Wednesday and then the Monday of that week, n == d +
    // 2 gives "the day before yesterday" before any weekday test is reached.
    if (n == d) return in_brackets(then.tm_hour < 12 ? "morning" : "afternoon");
    if (n == d + 1) return in_brackets("yesterday");
    if (n == d + 2) return in_brackets("the day before yesterday");
    if (n / 7 == d / 7) return in_brackets(kWeekdays[d % 7]);
    if (n / 7 == d / 7 + 1) return in_brackets(kLastWeekdays[d % 7]);
    return {};
}

}  // namespace backup
