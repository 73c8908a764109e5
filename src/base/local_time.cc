/*
 * Converts between ticks of 100 ns since 1970 UTC, system-clock time points and local-time text in
 * the "%F %T" form that parse_local_time reads back.
 */
#include "src/base/local_time.h"

#include <ctime>

namespace backup {

int64_t now_ticks() {
    return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::chrono::system_clock::time_point time_point_of(int64_t ticks) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(Ticks(ticks)));
}

std::string local_time_of(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return {};
    char text[32];
    // strftime's returned count sizes the string, so a failed format (count 0) gives empty text.
    return std::string(text, std::strftime(text, sizeof text, "%F %T", &local));
}

std::string local_time_text(int64_t ticks) {
    if (ticks == 0) return {};
    // Floor division so that times before 1970 keep their second.
    int64_t seconds = ticks / kTicksPerSecond;
    // Example: ticks -5 gives seconds 0 and remainder -5 by truncation, so seconds drops to -1,
    // the last second before 1970.
    if (ticks % kTicksPerSecond < 0) --seconds;
    return local_time_of(seconds);
}

int64_t parse_local_time(std::string_view text) {
    const std::string narrow(text);
    std::tm local{};
    if (strptime(narrow.c_str(), "%Y-%m-%d %H:%M:%S", &local) == nullptr) return 0;
    // With -1, mktime decides whether daylight saving applies on that date, since the text carries
    // no zone.
    local.tm_isdst = -1;
    const std::time_t t = std::mktime(&local);
    if (t == static_cast<std::time_t>(-1)) return 0;
    return static_cast<int64_t>(t) * kTicksPerSecond;
}

}  // namespace backup
