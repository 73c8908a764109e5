// Entry point for fuzzing: arbitrary bytes served the way a server serves an
// authenticated connection (headers, bodies by layout, the window checks,
// draining, the handler's answers), answered into memory. No sockets and no
// randomness, so the same input always takes the same path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/net/request_handler.h"

namespace backup::net {

// Returns the number of requests served whole before the input ended or
// broke the protocol.
size_t feed_server_requests(const uint8_t* data, size_t size, RequestHandler& handler);
// With a handler that only reads each body by its layout and answers ok.
size_t feed_server_requests(const uint8_t* data, size_t size);

}  // namespace backup::net
