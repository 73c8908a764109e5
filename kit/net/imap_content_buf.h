#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <streambuf>

namespace kit::net::imap {

// Stream buffer over the content of an nstring (a literal, a quoted string or NIL), read straight
// from the response stream as it is consumed, so content of any size needs no more memory than
// this buffer.
class ContentBuf : public std::streambuf {
  public:
    // Reads the nstring's opening at the current position of `in`.
    explicit ContentBuf(std::istream& in);

    // False when no nstring starts at that position; the content is then empty.
    bool valid() const { return kind_ != Kind::none; }
    // Discards what is left of the content, so `in` stands after the nstring.
    void drain();

  protected:
    int_type underflow() override;

  private:
    enum class Kind { none, nil, literal, quoted };

    std::streamsize fill_literal();
    std::streamsize fill_quoted();

    std::istream& in_;
    Kind kind_ = Kind::none;
    std::uint64_t remaining_ = 0;
    bool done_ = false;
    std::array<char, 16 * 1024> buffer_;
};

}  // namespace kit::net::imap
