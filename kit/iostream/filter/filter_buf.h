#pragma once

#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/stream_buffer.hpp>
#include <istream>

#include "kit/iostream/filter/basic_filter.h"

namespace kit::iostream::filter {

// Boost.Iostreams source that pulls a source stream through a filter.
class FilterSource {
  public:
    using char_type = char;
    using category = boost::iostreams::source_tag;

    FilterSource(BasicFilter& filter, std::istream& source) : filter_(&filter), source_(&source) {}

    std::streamsize read(char* buffer, std::streamsize size);

  private:
    BasicFilter* filter_;
    std::istream* source_;
};

// Input stream buffer whose characters are `source` pulled through `filter`, e.g. an Encoder
// makes an istream that reads bytes as base64 text. Both must outlive the buffer.
class FilterBuf : public boost::iostreams::stream_buffer<FilterSource> {
  public:
    FilterBuf(BasicFilter& filter, std::istream& source);
};

}  // namespace kit::iostream::filter
