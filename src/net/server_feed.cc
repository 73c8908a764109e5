#include "src/net/server_feed.h"

#include <boost/system/system_error.hpp>
#include <memory>
#include <span>

#include "src/net/memory_transport.h"
#include "src/net/request_body.h"
#include "src/net/request_loop.h"
#include "src/net/wire_write.h"

namespace backup::net {

namespace {

// Reads each body as the server would and serves nothing.
class LayoutOnly : public RequestHandler {
  public:
    void handle(NetConnection& c, const RequestHeader& header) override {
        const RequestBody body = read_request_body(c, header);
        if (const auto* refused = std::get_if<RefusedBody>(&body))
            return write_i32(c, refused->status.code());
        // The envelope is what a session would read into its buffer.
        if (std::holds_alternative<EnvelopeBody>(body)) c.drain_body();
        write_i32(c, ok);
    }
};

}  // namespace

size_t feed_server_requests(const uint8_t* data, size_t size, RequestHandler& handler) {
    NetConnection c(std::make_unique<MemoryTransport>(std::span(data, size), false));
    size_t served = 0;
    try {
        for (;;) {
            serve_request(c, handler);
            ++served;
        }
    } catch (const boost::system::system_error&) {
        // End of input or a broken rule: where a server closes the connection.
    }
    return served;
}

size_t feed_server_requests(const uint8_t* data, size_t size) {
    LayoutOnly handler;
    return feed_server_requests(data, size, handler);
}

}  // namespace backup::net
