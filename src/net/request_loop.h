// The server's handling of one request on an authenticated connection: the
// header, the session's handler, a failure answered with its code, the
// flush. Shared by the socket server and the in-memory fuzzing entry.
#pragma once

#include "src/net/net_connection.h"
#include "src/net/request_handler.h"

namespace backup::net {

// A backup::Exception from the handler is answered with its code (the rest
// of the body drained first), a bad_alloc, logic_error or ios_base::failure
// from its work with failed or os_error; a transport failure or a broken
// protocol rule raises boost::system::system_error and ends the connection.
void serve_request(NetConnection& c, RequestHandler& handler);

}  // namespace backup::net
