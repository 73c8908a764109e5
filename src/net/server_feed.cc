#include "src/net/server_feed.h"

#include <boost/system/system_error.hpp>
#include <memory>
#include <span>

#include "src/net/memory_transport.h"
#include "src/net/request_body.h"
#include "src/net/request_header.h"
#include "src/net/wire_write.h"

namespace backup::net {

namespace {

Status answer_status(NetConnection& c, const RequestBody& body) {
    if (const auto* refused = std::get_if<RefusedBody>(&body)) return refused->status;
    // The envelope is what a handler would read into the envelope buffer.
    if (std::holds_alternative<EnvelopeBody>(body)) c.drain_body();
    return ok;
}

}  // namespace

size_t feed_server_requests(const uint8_t* data, size_t size) {
    NetConnection c(std::make_unique<MemoryTransport>(std::span(data, size), false));
    size_t served = 0;
    try {
        for (;;) {
            const RequestHeader header = read_request_header(c);
            const RequestBody body = read_request_body(c, header);
            write_i32(c, answer_status(c, body));
            c.flush();
            ++served;
        }
    } catch (const boost::system::system_error&) {
        // End of input or a broken rule: where a server closes the connection.
    }
    return served;
}

}  // namespace backup::net
