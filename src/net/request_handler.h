// What a server connection does with each request after reading its header:
// read the body (request_body.h), act, write the status and any answer. The
// connection loop flushes after each request.
#pragma once

#include "src/net/net_connection.h"
#include "src/net/request_header.h"

namespace backup::net {

class RequestHandler {
  public:
    virtual ~RequestHandler() = default;
    // A backup::Exception it lets out is answered with its code (the rest of
    // the body drained first), and so are bad_alloc and logic_error (failed)
    // and ios_base::failure (os_error); the socket's system_error, or any
    // other exception, ends the connection.
    virtual void handle(NetConnection& c, const RequestHeader& header) = 0;
};

// Serves nothing: every body is drained and answered 18 (unsupported).
class RefuseAllRequests : public RequestHandler {
  public:
    void handle(NetConnection& c, const RequestHeader& header) override;
};

}  // namespace backup::net
