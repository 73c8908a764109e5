// Entry point for fuzzing: arbitrary bytes read the way a server reads an
// authenticated connection (headers, bodies by layout, the window checks,
// draining), answered into memory. No sockets, files or randomness, so the
// same input always takes the same path.
#pragma once

#include <cstddef>
#include <cstdint>

namespace backup::net {

// Returns the number of requests read whole before the input ended or broke
// the protocol.
size_t feed_server_requests(const uint8_t* data, size_t size);

}  // namespace backup::net
