// The byte stream under a NetConnection: a TCP socket in service, an
// in-memory stream for tests and fuzzing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace backup::net {

class Transport {
  public:
    virtual ~Transport() = default;

    // Block until all n bytes arrived; boost::system::system_error "read" otherwise.
    virtual void read_exact(uint8_t* data, size_t n) = 0;
    // Block until all n bytes left; boost::system::system_error "write" otherwise.
    virtual void write_all(const uint8_t* data, size_t n) = 0;
    // Make every blocked and later read or write fail at once; callable from
    // any thread.
    virtual void abort() noexcept = 0;
};

}  // namespace backup::net
