#pragma once

#include <cstddef>

namespace kit::net {

// A connected byte stream to a server. Once a read or a write fails the transport stays failed,
// so a dead peer never blocks the caller again.
class Transport {
  public:
    virtual ~Transport() = default;

    // Reads at least one byte into `buffer` (blocking); 0 when the peer closed or on error.
    virtual std::size_t read_some(char* buffer, std::size_t size) = 0;

    // Writes all `size` bytes; false on error.
    virtual bool write_all(const char* data, std::size_t size) = 0;
};

}  // namespace kit::net
