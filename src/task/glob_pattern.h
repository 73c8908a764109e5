// Shell-style patterns for exclusions: "*" and "?" stay within one path
// component, "**" spans any number of components, "[a-z]" / "[!a-z]" are
// character classes. Paths use "/" between components.
#pragma once

#include <string>
#include <string_view>

namespace backup {

// Whether `text` matches `pattern` as a whole.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace backup
