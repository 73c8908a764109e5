// The client's end of one connection, shared by the object store and the
// catalogue of a NetRepo. Requests go one at a time: the registry hands the
// same repository to every holder, so two threads may ask at once and must
// not interleave their bytes on the stream.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "src/base/status.h"
#include "src/net/net_connection.h"

namespace backup::net {

class NetLink {
  public:
    explicit NetLink(std::unique_ptr<NetConnection> connection)
        : connection_(std::move(connection)) {}

    // One request cycle: the header is written on construction, the caller
    // writes the body, status() flushes and reads the answer's status, and
    // the caller reads any answer body before the request goes. A request
    // that fails before its status arrived may have left part of itself on
    // the stream, so the connection is closed then.
    class Request {
      public:
        Request(NetLink& link, uint16_t opcode, uint64_t body_length);
        ~Request();
        Request(const Request&) = delete;
        Request& operator=(const Request&) = delete;
        NetConnection& connection() { return c_; }
        Status status();

      private:
        std::lock_guard<std::mutex> lock_;
        NetConnection& c_;
        bool answered_ = false;
    };

    // From any thread: the request in flight and every later one fail.
    void abort() noexcept { connection_->abort(); }
    const rtl::U8String& peer_identity() const { return connection_->peer_identity(); }

  private:
    std::mutex mutex_;
    std::unique_ptr<NetConnection> connection_;
};

// Raises the peer's non-zero status as an exception from the network module.
void raise_status(Status status, int line);

}  // namespace backup::net
