// The relative-day suffix shown after a backup's time text, e.g.
// " (yesterday)" or " (last Wednesday)", in the reader's language.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace backup {

// `time_text` is local time "%Y-%m-%d %H:%M:%S". Empty when the time is
// not earlier than `now`, cannot be read, or lies before last week.
std::string relative_day_suffix(std::string_view time_text, std::time_t now);
inline std::string relative_day_suffix(std::string_view time_text) {
    return relative_day_suffix(time_text, std::time(nullptr));
}

}  // namespace backup
