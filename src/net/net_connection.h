// One LAN protocol connection, either side: the buffered writer, exact
// reads, the body-reading window of a request, the peer's identity, and
// abort from another thread. Typed fields are in wire_write.h / wire_read.h,
// the handshake in handshake.h.
#pragma once

#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "rtl/tstring.h"
#include "src/net/transport.h"

namespace backup::net {

// Writes of up to this many bytes in total are gathered before sending.
inline constexpr size_t kBufferedLimit = 0x3FFFFF;
// A single write at least this large bypasses the buffer.
inline constexpr size_t kDirectWrite = 0x400000;

class NetConnection {
  public:
    explicit NetConnection(std::unique_ptr<Transport> transport);
    NetConnection(const NetConnection&) = delete;
    NetConnection& operator=(const NetConnection&) = delete;

    // Buffered: small writes gather until the buffer would pass 0x3FFFFF
    // bytes; a write of 0x400000 or more goes to the socket directly.
    void write(const void* data, size_t n);
    // Sends everything buffered.
    void flush();
    // Reads exactly n bytes, within the body window when one is open.
    void read_exact(void* data, size_t n);

    // Body window: the server opens one for the announced body length of a
    // request; reading past it fails and closes the connection, and what a
    // handler left unread shows in body_left().
    void begin_body(uint64_t length);
    bool in_body() const { return body_left_.has_value(); }
    uint64_t body_left() const { return body_left_.value_or(0); }
    // Closes the window; a handler that left bytes unread desynchronised the
    // stream, so that fails and closes the connection.
    void end_body();
    // Reads and discards the rest of the body and closes the window.
    void drain_body();

    // Closes the connection and throws boost::system::system_error "read"
    // with `reason`: the peer broke the protocol.
    [[noreturn]] void fail_read(boost::system::errc::errc_t reason);

    // Callable from any thread: blocked and later reads and writes fail.
    void abort() noexcept { transport_->abort(); }

    const rtl::U8String& peer_identity() const { return peer_identity_; }
    void set_peer_identity(rtl::U8String identity) { peer_identity_ = std::move(identity); }

    Transport& transport() { return *transport_; }
    size_t buffered() const { return output_.size(); }

  private:
    std::unique_ptr<Transport> transport_;
    std::vector<uint8_t> output_;
    std::optional<uint64_t> body_left_;
    rtl::U8String peer_identity_;
};

}  // namespace backup::net
