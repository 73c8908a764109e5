#include "src/task/glob_pattern.h"

namespace backup {
namespace {

// Matches a "[...]" class at the start of `pattern` against `c`; `length`
// receives the class's length. A class without its "]" is a literal "[".
bool class_match(std::string_view pattern, char c, size_t& length) {
    size_t i = 1;
    const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    if (negated) ++i;
    bool found = false;
    const size_t first = i;
    for (; i < pattern.size() && (pattern[i] != ']' || i == first); ++i) {
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            found |= pattern[i] <= c && c <= pattern[i + 2];
            i += 2;
        } else {
            found |= pattern[i] == c;
        }
    }
    if (i >= pattern.size()) {
        length = 1;
        return c == '[';
    }
    length = i + 1;
    return found != negated && c != '/';
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
    while (!pattern.empty()) {
        if (pattern.substr(0, 2) == "**") {
            // "**/" also matches no folder at all.
            std::string_view rest = pattern.substr(2);
            if (rest.substr(0, 1) == "/" && glob_match(rest.substr(1), text)) return true;
            for (size_t skip = 0; skip <= text.size(); ++skip)
                if (glob_match(rest, text.substr(skip))) return true;
            return false;
        }
        const char p = pattern.front();
        if (p == '*') {
            std::string_view rest = pattern.substr(1);
            for (size_t skip = 0; skip <= text.size(); ++skip) {
                if (glob_match(rest, text.substr(skip))) return true;
                if (skip < text.size() && text[skip] == '/') return false;
            }
            return false;
        }
        if (text.empty()) return false;
        size_t used = 1;
        if (p == '?') {
            if (text.front() == '/') return false;
        } else if (p == '[') {
            if (!class_match(pattern, text.front(), used)) return false;
        } else if (p == '\\' && pattern.size() > 1) {
            if (pattern[1] != text.front()) return false;
            used = 2;
        } else if (p != text.front()) {
            return false;
        }
        pattern.remove_prefix(used);
        text.remove_prefix(1);
    }
    return text.empty();
}

}  // namespace backup
