#pragma once

#include <istream>
#include <ostream>

namespace kit::iostream::filter {

// A transformation between two byte streams. A filter implements the direction it supports; the
// other one fails.
class BasicFilter {
  public:
    virtual ~BasicFilter() = default;

    // Fills up to `size` bytes of `buffer` with filtered bytes pulled from `source`. Returns the
    // count, or -1 once the source is exhausted and nothing is left.
    virtual std::streamsize read(std::istream& source, char* buffer, std::streamsize size);

    // Filters `size` bytes and passes the result on to `sink`. Returns `size`, or -1 when the
    // bytes cannot be taken.
    virtual std::streamsize write(std::ostream& sink, const char* data, std::streamsize size);
};

}  // namespace kit::iostream::filter
