// Copies to or from mapped file memory, turning a fault of the mapping
// (SIGBUS when the file shrank under us or the device failed, SIGSEGV) into
// Exception(mapped_io_error) with the signal number as os_code.
#pragma once

#include <cstddef>

namespace backup {

void guarded_copy(void* destination, const void* source, size_t length);

}  // namespace backup
