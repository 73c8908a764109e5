// JSON string literals: the text in double quotes with the standard escapes.
#pragma once

#include <string>
#include <string_view>

namespace rtl {

// `utf8` quoted for JSON; bytes from 0x80 pass through (the text is UTF-8).
std::string json_quote(std::string_view utf8);

}  // namespace rtl
