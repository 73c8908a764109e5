// Lower-case hexadecimal text of byte strings, as the settings files store them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace backup {

std::string hex_lower(const uint8_t* data, size_t length);

// Two lower-case digits per byte; anything else (odd length, upper case,
// other characters) gives none.
std::optional<std::vector<uint8_t>> parse_hex_lower(std::string_view text);

}  // namespace backup
