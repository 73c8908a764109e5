// The two process-wide buffers every encode and decode goes through: one for
// plain content, one for envelopes. A thread that needs both takes the plain
// buffer first.
#pragma once

#include <cstdint>
#include <mutex>

namespace backup {

struct SharedBuffer {
    std::mutex mutex;
    uint8_t* data;
};

SharedBuffer& plain_buffer();
SharedBuffer& envelope_buffer();

}  // namespace backup
