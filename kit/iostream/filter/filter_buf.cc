/*
 * FilterSource hands each read from the Boost stream buffer to the filter, together with the
 * stored source stream; FilterBuf wraps one such source.
 */
#include "kit/iostream/filter/filter_buf.h"

namespace kit::iostream::filter {

std::streamsize FilterSource::read(char* buffer, std::streamsize size) {
    return filter_->read(*source_, buffer, size);
}

FilterBuf::FilterBuf(BasicFilter& filter, std::istream& source)
    : boost::iostreams::stream_buffer<FilterSource>(FilterSource(filter, source)) {}

}  // namespace kit::iostream::filter
