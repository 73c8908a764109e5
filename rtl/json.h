// JSON string literals: the text in double quotes with the standard escapes.
#pragma once

#include <string>
#include <string_view>

namespace rtl {

// `utf8` quoted for JSON. Well-formed UTF-8 passes through; every other byte
// B is written as the escape \udcBB (the lone surrogate U+DC00+B), so the
// output is always valid UTF-8 and the original bytes can be recovered.
std::string json_quote(std::string_view utf8);

}  // namespace rtl
