#include "src/net/request_loop.h"

#include <ios>
#include <new>
#include <stdexcept>

#include "src/base/exception.h"
#include "src/net/request_header.h"
#include "src/net/wire_write.h"

namespace backup::net {

namespace {

// What the handler's own work (the repository, not the socket) raised, as
// the code answered: the peer gets a failure, the connection stays in step.
// The socket's own system_error is not caught: the connection is gone.
StatusCode handled(NetConnection& c, RequestHandler& handler, const RequestHeader& header) {
    try {
        handler.handle(c, header);
        return ok;
    } catch (const Exception& e) {
        return e.code();
    } catch (const std::ios_base::failure&) {
        return os_error;
    } catch (const std::bad_alloc&) {
        return failed;
    } catch (const std::logic_error&) {
        return failed;
    }
}

}  // namespace

void serve_request(NetConnection& c, RequestHandler& handler) {
    const RequestHeader header = read_request_header(c);
    if (const StatusCode code = handled(c, handler, header); code != ok) {
        if (c.in_body()) c.drain_body();
        write_i32(c, code);
    }
    c.flush();
}

}  // namespace backup::net
