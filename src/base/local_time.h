// Times of task schedules: 64-bit counts of 100 ns since 1970-01-01 UTC.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/tstring.h"

namespace backup {

inline constexpr int64_t kTicksPerSecond = 10'000'000;

using Ticks = std::chrono::duration<int64_t, std::ratio<1, kTicksPerSecond>>;

int64_t now_ticks();
std::chrono::system_clock::time_point time_point_of(int64_t ticks);

// Local time "%F %T" of seconds since 1970-01-01 UTC; empty when the
// system cannot convert it.
std::string local_time_of(int64_t seconds);
// The same for ticks (fractions dropped); empty for 0.
std::string local_time_text(int64_t ticks);
// Local time "%Y-%m-%d %H:%M:%S"; 0 when it cannot be converted.
int64_t parse_local_time(std::string_view text);

}  // namespace backup
