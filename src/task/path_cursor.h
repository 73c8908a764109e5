// The path of the item in work, grown and shrunk one component at a time,
// within the system's path limit (PATH_MAX bytes with the terminating NUL).
#pragma once

#include <climits>
#include <cstddef>
#include <string_view>
#include <vector>

#include "rtl/tstring.h"

namespace backup {

inline constexpr size_t kPathLimit = PATH_MAX;

// True when a native path of `bytes` bytes (without the NUL) is usable.
inline bool path_fits(size_t bytes) {
    return bytes < kPathLimit;
}

// Works on a string it does not own: a task's current_text.
class PathCursor {
  public:
    explicit PathCursor(std::string& text) : text_(text) {}

    // Starts at `root`; false when even the root is too long.
    bool reset(const std::string& root);
    // Appends "/" + name; false (and nothing changes) when the result would
    // not fit.
    bool push(std::string_view utf8_name);
    void pop();

    const std::string& text() const { return text_; }
    size_t native_length() const { return native_length_; }

  private:
    struct Mark {
        size_t wide;
        size_t native;
    };

    std::string& text_;
    size_t native_length_ = 0;
    std::vector<Mark> marks;
};

// Whether `path` is `prefix` itself or lies inside it, comparing whole
// components of native paths (a trailing "/" on either side is ignored).
bool path_within(std::string_view prefix, std::string_view path);

}  // namespace backup
