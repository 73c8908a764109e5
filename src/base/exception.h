// The exception that carries a Status out of any layer of the core.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "src/base/status.h"

namespace backup {

class Exception : public std::exception {
  public:
    Exception(Status code, int32_t os_code, const char* file, int32_t line)
        : code(code), os_code(os_code), file(file), line(line) {}

    const char* what() const noexcept override { return "backup::Exception"; }
    // A sentence for people when the raiser had one (e.g. why a repository
    // folder was refused); empty otherwise.
    virtual const char* explanation() const noexcept { return ""; }

    Status code;
    int32_t os_code;   // system error, or the signal number for mapped_io_error
    const char* file;  // raising source file, e.g. "src/store/pack.cc" (diagnostic text)
    int32_t line;
};

// An exception that carries its own sentence for people (why a folder was
// refused, what is wrong with a file), given by what() and explanation().
class ExplainedException : public Exception {
  public:
    ExplainedException(Status code, std::string reason, const char* file, int32_t line)
        : Exception(code, 0, file, line), reason(std::move(reason)) {}
    const char* what() const noexcept override { return reason.c_str(); }
    const char* explanation() const noexcept override { return reason.c_str(); }
    std::string reason;
};

}  // namespace backup

// The source file that raises or reports: the build maps __FILE__ to the
// project-relative path, so diagnostics name files as they are in the tree.
#ifndef STOWBOX_MODULE
#define STOWBOX_MODULE __FILE__
#endif

#define STOWBOX_THROW(code, os_code) \
    throw ::backup::Exception((code), (os_code), STOWBOX_MODULE, __LINE__)
