/*
 * Keeps a shared path string in step with its byte length, which is checked against the path limit
 * before each growth. push records both lengths in a mark, so pop restores the exact earlier text
 * even when no separator was added.
 */
#include "src/task/path_cursor.h"

namespace backup {
namespace {

std::string_view without_trailing_slash(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

}  // namespace

bool PathCursor::reset(const std::string& root) {
    marks.clear();
    text_ = root;
    native_length_ = root.size();
    return path_fits(native_length_);
}

bool PathCursor::push(std::string_view utf8_name) {
    // A "/" is added only when the text does not already end in one. Root "/" plus "etc" gives
    // "/etc" (4 bytes); root "/a" gives "/a/etc".
    const bool needs_separator = text_.empty() || text_.back() != '/';
    const size_t grown = native_length_ + (needs_separator ? 1 : 0) + utf8_name.size();
    if (!path_fits(grown)) return false;
    marks.push_back({text_.size(), native_length_});
    if (needs_separator) text_ += '/';
    text_ += utf8_name;
    native_length_ = grown;
    return true;
}

void PathCursor::pop() {
    // An extra pop does nothing, so the cursor never shrinks below its root.
    if (marks.empty()) return;
    text_.resize(marks.back().wide);
    native_length_ = marks.back().native;
    marks.pop_back();
}

bool path_within(std::string_view prefix, std::string_view path) {
    prefix = without_trailing_slash(prefix);
    path = without_trailing_slash(path);
    if (prefix.empty() || path.size() < prefix.size() || path.substr(0, prefix.size()) != prefix)
        return false;
    // Prefix "/a" accepts "/a" and "/a/b" but not "/ab"; prefix "/" accepts any path starting with
    // "/". An empty prefix never matches.
    return path.size() == prefix.size() || prefix == "/" || path[prefix.size()] == '/';
}

}  // namespace backup
