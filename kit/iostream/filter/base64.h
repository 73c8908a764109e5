#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "kit/iostream/filter/basic_filter.h"

namespace kit::iostream::filter::base64 {

// Reads bytes and yields their base64 text: standard alphabet, "=" padding, CR LF after every
// 76 characters when more text follows (none after the last line).
class Encoder : public BasicFilter {
  public:
    std::streamsize read(std::istream& source, char* buffer, std::streamsize size) override;

  private:
    static constexpr std::size_t line_length = 76;
    static constexpr std::size_t bytes_per_line = line_length / 4 * 3;

    void encode_next_chunk(std::istream& source);

    std::string pending_;
    std::size_t pending_start_ = 0;
    std::size_t column_ = 0;
    bool source_done_ = false;
};

// Takes base64 text and writes the bytes it stands for. CR and LF are ignored; any other
// character outside the alphabet, or padding in the wrong place, fails the write.
class Decoder : public BasicFilter {
  public:
    std::streamsize write(std::ostream& sink, const char* data, std::streamsize size) override;

    // Characters of an incomplete group of four still waiting for the rest.
    std::size_t pending() const { return quad_size_; }

  private:
    bool flush_quad(std::ostream& sink);

    std::array<char, 4> quad_{};
    std::size_t quad_size_ = 0;
};

}  // namespace kit::iostream::filter::base64
