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

namespace {

// `component_start`: the pattern's first character begins a path component,
// as gitignore needs it for "**" to span folders.
bool match_from(std::string_view pattern, std::string_view text, bool component_start) {
    while (!pattern.empty()) {
        const char p = pattern.front();
        if (p == '*') {
            size_t stars = 1;
            while (stars < pattern.size() && pattern[stars] == '*') ++stars;
            std::string_view rest = pattern.substr(stars);
            if (stars == 2 && component_start && (rest.empty() || rest.front() == '/')) {
                // "**/" also matches no folder at all.
                if (!rest.empty() && match_from(rest.substr(1), text, true)) return true;
                for (size_t skip = 0; skip <= text.size(); ++skip)
                    if (match_from(rest, text.substr(skip), false)) return true;
                return false;
            }
            // Any other run of stars is one star: it stays within a component.
            for (size_t skip = 0; skip <= text.size(); ++skip) {
                if (match_from(rest, text.substr(skip), false)) return true;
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
        component_start = text.front() == '/';
        pattern.remove_prefix(used);
        text.remove_prefix(1);
    }
    return text.empty();
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
    return match_from(pattern, text, true);
}

}  // namespace backup
