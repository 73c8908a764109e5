#pragma once

#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/stream_buffer.hpp>
#include <ios>
#include <memory>
#include <ostream>
#include <utility>

namespace kit::iostream::filter {

// Boost.Iostreams sink that pushes bytes through a filter into a sink stream. Devices are
// copied by Boost, so the filter and its state are shared between the copies.
template <class Filter>
class FilterSink {
  public:
    using char_type = char;
    using category = boost::iostreams::sink_tag;

    FilterSink(std::shared_ptr<Filter> filter, std::ostream& sink)
        : filter_(std::move(filter)), sink_(&sink) {}

    std::streamsize write(const char* data, std::streamsize size) {
        if (filter_->write(*sink_, data, size) < 0)
            throw std::ios_base::failure("filter rejected the output");
        return size;
    }

    Filter& filter() const { return *filter_; }

  private:
    std::shared_ptr<Filter> filter_;
    std::ostream* sink_;
};

// Output stream buffer that pushes what is written through a `Filter` into `sink`, e.g. over a
// base64 Decoder an ostream takes base64 text and `sink` receives the bytes. A rejected write
// sets badbit on the ostream. The buffer flushes on destruction; `sink` must outlive it.
template <class Filter>
class OFilterBuf : public boost::iostreams::stream_buffer<FilterSink<Filter>> {
  public:
    explicit OFilterBuf(std::ostream& sink, Filter filter = Filter())
        : boost::iostreams::stream_buffer<FilterSink<Filter>>(
              FilterSink<Filter>(std::make_shared<Filter>(std::move(filter)), sink)) {}

    Filter& filter() { return (*this)->filter(); }
};

}  // namespace kit::iostream::filter
