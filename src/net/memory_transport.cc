/*
 * Serves reads from a fixed span and records writes, failing like a socket once aborted or past
 * the end of the input.
 */
#include "src/net/memory_transport.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <cstring>

namespace backup::net {

void MemoryTransport::read_exact(uint8_t* data, size_t n) {
    if (aborted_) throw boost::system::system_error(boost::asio::error::operation_aborted, "read");
    if (n > input_left()) {
        // A short read consumes the rest of the input, so with 3 bytes left a read of 5 fails and
        // leaves none.
        position_ = input_.size();
        throw boost::system::system_error(boost::asio::error::eof, "read");
    }
    if (n > 0) std::memcpy(data, input_.data() + position_, n);
    position_ += n;
}

void MemoryTransport::write_all(const uint8_t* data, size_t n) {
    if (aborted_) throw boost::system::system_error(boost::asio::error::operation_aborted, "write");
    // Unkept writes are dropped only after the abort check, so an aborted transport still fails
    // them.
    if (!keep_output_) return;
    write_sizes_.push_back(n);
    output_.insert(output_.end(), data, data + n);
}

}  // namespace backup::net
