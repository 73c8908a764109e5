/*
 * Implements write buffering and the body window that bounds reads of a request body. Every
 * protocol violation goes through fail_read, which aborts the transport before throwing.
 */
#include "src/net/net_connection.h"

#include <algorithm>
#include <boost/system/system_error.hpp>

namespace backup::net {

NetConnection::NetConnection(std::unique_ptr<Transport> transport)
    : transport_(std::move(transport)) {}

void NetConnection::write(const void* data, size_t n) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Example: with 0x3FFFF0 bytes buffered and n = 0x20, the total passes 0x3FFFFF, so the buffer
    // is flushed first and those 0x20 bytes start a new buffer.
    if (output_.size() + n <= kBufferedLimit) {
        output_.insert(output_.end(), bytes, bytes + n);
        return;
    }
    flush();
    if (n < kDirectWrite)
        output_.insert(output_.end(), bytes, bytes + n);
    else
        transport_->write_all(bytes, n);
}

void NetConnection::flush() {
    if (output_.empty()) return;
    transport_->write_all(output_.data(), output_.size());
    output_.clear();
}

void NetConnection::read_exact(void* data, size_t n) {
    if (body_left_) {
        // An overrun is refused before any byte is read, so the stream is never consumed past the
        // announced body.
        if (n > *body_left_) fail_read(boost::system::errc::bad_message);
        *body_left_ -= n;
    }
    transport_->read_exact(static_cast<uint8_t*>(data), n);
}

void NetConnection::begin_body(uint64_t length) {
    body_left_ = length;
}

void NetConnection::end_body() {
    const bool complete = body_left() == 0;
    // The window closes before failing, so in_body() is false even after the throw.
    body_left_.reset();
    if (!complete) fail_read(boost::system::errc::bad_message);
}

void NetConnection::drain_body() {
    // Drains in chunks of at most 16 KiB through read_exact, which keeps shrinking the window
    // until it reaches zero.
    uint8_t scratch[16 * 1024];
    while (body_left() > 0)
        read_exact(scratch, static_cast<size_t>(std::min<uint64_t>(body_left(), sizeof scratch)));
    body_left_.reset();
}

void NetConnection::fail_read(boost::system::errc::errc_t reason) {
    transport_->abort();
    throw boost::system::system_error(boost::system::errc::make_error_code(reason), "read");
}

}  // namespace backup::net
