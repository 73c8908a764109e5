// The exception that carries a Status out of any layer of the core.
#pragma once

#include <cstdint>
#include <exception>

#include "src/base/status.h"

namespace backup {

class Exception : public std::exception {
  public:
    Exception(Status code, int32_t os_code, const char* file, int32_t line)
        : code(code), os_code(os_code), file(file), line(line) {}

    const char* what() const noexcept override { return "backup::Exception"; }

    Status code;
    int32_t os_code;   // system error, or the signal number for mapped_io_error
    const char* file;  // raising module, e.g. "src\\pack" (diagnostic text)
    int32_t line;
};

}  // namespace backup

// Each source file defines STOWBOX_MODULE before using this.
#define STOWBOX_THROW(code, os_code) \
    throw ::backup::Exception((code), (os_code), STOWBOX_MODULE, __LINE__)
