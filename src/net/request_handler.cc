/*
 * Reads nothing. It opens the window, drains the announced body so the next header stays in step,
 * and answers unsupported.
 */
#include "src/net/request_handler.h"

#include "src/net/wire_write.h"
#include "src/base/status.h"

namespace backup::net {

void RefuseAllRequests::handle(NetConnection& c, const RequestHeader& header) {
    c.begin_body(header.body_length);
    c.drain_body();
    write_i32(c, unsupported);
}

}  // namespace backup::net
