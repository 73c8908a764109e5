/*
 * Decides which backup times the keep rules hold. kept_by_rules sorts indices newest first, marks
 * the first `last` of them, then runs keep_one_per_period for the daily, weekly and monthly rules,
 * each with a key that maps a time to its day, ISO week or month text. All rules mark one shared
 * vector, so a backup held by several rules is simply kept.
 */
#include "src/task/clean_keep.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <numeric>

namespace backup {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// days_from_civil).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Counting Jan and Feb in the previous year starts the year in March, so a leap day falls at
    // its end.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

std::string day_of(const std::string& time) {
    return time.substr(0, 10);
}

std::string month_of(const std::string& time) {
    return time.substr(0, 7);
}

// Keeps the newest backup of each of the first `count` periods, newest first.
void keep_one_per_period(const std::vector<std::string>& times, const std::vector<size_t>& newest,
                         uint32_t count, const std::function<std::string(const std::string&)>& key,
                         std::vector<bool>& kept) {
    std::string previous;
    uint32_t taken = 0;
    for (const size_t i : newest) {
        // A count of 0 keeps nothing for that rule.
        if (taken == count) return;
        std::string period = key(times[i]);
        // Times come newest first, so the first one seen in each period is its newest; later ones
        // in the same period are passed over.
        if (taken != 0 && period == previous) continue;
        kept[i] = true;
        previous = std::move(period);
        ++taken;
    }
}

}  // namespace

std::string iso_week_of(const std::string& time) {
    int y = 0;
    unsigned m = 0, d = 0;
    if (std::sscanf(time.c_str(), "%4d-%2u-%2u", &y, &m, &d) != 3 || m < 1 || m > 12 || d < 1 ||
        d > 31)
        return time;  // an unreadable time is a period of its own
    const int64_t day = days_from_civil(y, m, d);
    // Adding 7 keeps days before 1970 non-negative. Example: 2021-01-01 is day 18628, weekday 4
    // (Friday), Thursday 2020-12-31, so ISO year 2020, week 53.
    const int64_t weekday = ((day % 7) + 7 + 3) % 7;  // Monday 0: 1970-01-01 was a Thursday
    const int64_t thursday = day - weekday + 3;
    // The ISO year is the one holding the week's Thursday.
    int iso_year = y;
    if (thursday < days_from_civil(y, 1, 1)) iso_year = y - 1;
    if (thursday >= days_from_civil(y + 1, 1, 1)) iso_year = y + 1;
    const int64_t week = (thursday - days_from_civil(iso_year, 1, 1)) / 7 + 1;
    char text[16];
    std::snprintf(text, sizeof text, "%04d-W%02d", iso_year, static_cast<int>(week));
    return text;
}

std::vector<bool> kept_by_rules(const std::vector<std::string>& times, const KeepRules& rules) {
    std::vector<size_t> newest(times.size());
    std::iota(newest.begin(), newest.end(), size_t{0});
    std::sort(newest.begin(), newest.end(), [&](size_t a, size_t b) {
        // Equal times: the larger index sorts first, counting as the newer.
        return times[a] != times[b] ? times[a] > times[b] : a > b;
    });
    std::vector<bool> kept(times.size(), false);
    for (size_t i = 0; i < newest.size() && i < rules.last; ++i) kept[newest[i]] = true;
    keep_one_per_period(times, newest, rules.daily, day_of, kept);
    keep_one_per_period(times, newest, rules.weekly, iso_week_of, kept);
    keep_one_per_period(times, newest, rules.monthly, month_of, kept);
    return kept;
}

}  // namespace backup
