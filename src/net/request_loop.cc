#include "src/net/request_loop.h"

#include "src/base/exception.h"
#include "src/net/request_header.h"
#include "src/net/wire_write.h"

namespace backup::net {

void serve_request(NetConnection& c, RequestHandler& handler) {
    const RequestHeader header = read_request_header(c);
    try {
        handler.handle(c, header);
    } catch (const Exception& e) {
        if (c.in_body()) c.drain_body();
        write_i32(c, e.code());
    }
    c.flush();
}

}  // namespace backup::net
