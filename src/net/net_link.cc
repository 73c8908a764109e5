/*
 * Holds the link's mutex for a request's whole life, and closes the connection when a request is
 * dropped before its status was read.
 */
#include "src/net/net_link.h"

#include "src/base/exception.h"
#include "src/net/request_header.h"
#include "src/net/wire_read.h"

namespace backup::net {

NetLink::Request::Request(NetLink& link, uint16_t opcode, uint64_t body_length)
    : lock_(link.mutex_), c_(*link.connection_) {
    write_request_header(c_, opcode, body_length);
}

NetLink::Request::~Request() {
    // Without a status read, the stream's position is unknown.
    if (!answered_) c_.abort();
}

Status NetLink::Request::status() {
    const Status s = static_cast<StatusCode>(read_status(c_));
    answered_ = true;
    return s;
}

void raise_status(Status status, int line) {
    if (status != ok) throw Exception(status, 0, STOWBOX_MODULE, line);
}

}  // namespace backup::net
