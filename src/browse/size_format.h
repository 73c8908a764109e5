// Byte counts for people: a unit is used until the rounded value would
// reach 1000 of it; two decimals below 9.995 units, one below 99.95, none
// below 999.5 (e.g. "999B", "9.99K", "10.0K", "1000K" never appears).
#pragma once

#include <cstdint>
#include <string>

namespace backup {

std::string format_size(uint64_t bytes);

}  // namespace backup
