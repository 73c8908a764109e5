#pragma once

#include <iostream>
#include <memory>
#include <streambuf>
#include <string_view>
#include <vector>

#include "kit/net/imap.h"
#include "kit/net/transport.h"

namespace kit::net {

// Buffered character stream in both directions over a transport. Reads end (EOF) once the peer
// closes or the transport fails; a failed write sets badbit.
class Imap::IOStream : public std::iostream {
  public:
    explicit IOStream(std::unique_ptr<Transport> transport);

    // Up to `count` bytes ahead of the read position, without consuming them; fewer only when
    // the stream ends first.
    std::string_view lookahead(std::size_t count);

  private:
    class Buffer : public std::streambuf {
      public:
        explicit Buffer(std::unique_ptr<Transport> transport);
        std::string_view lookahead(std::size_t count);

      protected:
        int_type underflow() override;
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* data, std::streamsize size) override;
        int sync() override;

      private:
        bool flush_output();

        std::unique_ptr<Transport> transport_;
        std::vector<char> input_;
        std::vector<char> output_;
    };

    Buffer buffer_;
};

}  // namespace kit::net
