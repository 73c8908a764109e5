/*
 * Converts between the program's slash-separated paths and the backslash-separated stored form by
 * swapping every separator character.
 */
#include "src/content/tree_path.h"

#include <algorithm>

namespace backup {

std::string tree_form(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

std::string native_form(std::string_view tree_path) {
    std::string out(tree_path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

}  // namespace backup
