/*
 * Default read and write throw std::ios_base::failure, so a filter used in a direction it does not
 * override fails rather than returning a count.
 */
#include "kit/iostream/filter/basic_filter.h"

#include <ios>

namespace kit::iostream::filter {

std::streamsize BasicFilter::read(std::istream&, char*, std::streamsize) {
    throw std::ios_base::failure("filter cannot read");
}

std::streamsize BasicFilter::write(std::ostream&, const char*, std::streamsize) {
    throw std::ios_base::failure("filter cannot write");
}

}  // namespace kit::iostream::filter
