// The replication's time rules, in local time: its next run falls at 10:00
// on a working day, and a run reconsiders every own backup only on a
// working day between 10:00 and 16:59.
#pragma once

#include <cstdint>
#include <ctime>

namespace backup {

// Today at 10:00 unless `now` is past it, else the next day at 10:00; a
// Saturday or Sunday moves on to Monday.
std::time_t next_replication_time(std::time_t now);
// Whole seconds from `now` to next_replication_time(now).
uint32_t seconds_to_next_replication(std::time_t now);
// Monday to Friday, hours 10 to 16 inclusive.
bool in_full_pass_window(std::time_t now);

}  // namespace backup
