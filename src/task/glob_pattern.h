// Shell-style patterns for exclusions, as gitignore reads them: "*" and "?"
// stay within one path component; "**" as a whole component ("**/x",
// "x/**", "x/**/y") spans any number of components, elsewhere it is one "*";
// "[a-z]" / "[!a-z]" are character classes; "\\" takes the next character
// literally. Paths use "/" between components.
#pragma once

#include <string>
#include <string_view>

namespace backup {

// Whether `text` matches `pattern` as a whole.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace backup
