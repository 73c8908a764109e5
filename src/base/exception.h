// The one exception of the core: it carries a Status out of any layer, and its
// what() is the Status's message with the system's reason.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "src/base/status.h"

namespace backup {

class Exception : public std::exception {
  public:
    Exception(Status status, const char* file, int32_t line)
        : status_(std::move(status)), what_(status_.describe()), file_(file), line_(line) {}
    Exception(StatusCode code, int32_t os_code, const char* file, int32_t line)
        : Exception(Status(code, os_code), file, line) {}
    // A Status raised as it is, its words kept; a non-zero os_code replaces its own.
    Exception(const Status& status, int32_t os_code, const char* file, int32_t line)
        : Exception(os_code == 0 ? status : Status(status.code(), os_code, status.message()), file,
                    line) {}

    const char* what() const noexcept override { return what_.c_str(); }

    const Status& status() const noexcept { return status_; }
    StatusCode code() const noexcept { return status_.code(); }
    int32_t os_code() const noexcept { return status_.os_code(); }
    // The raising source file, e.g. "src/store/pack.cc", and line (diagnostics).
    const char* file() const noexcept { return file_; }
    int32_t line() const noexcept { return line_; }

  private:
    Status status_;
    std::string what_;
    const char* file_;
    int32_t line_;
};

}  // namespace backup

// The source file that raises or reports: the build maps __FILE__ to the
// project-relative path, so diagnostics name files as they are in the tree.
#ifndef STOWBOX_MODULE
#define STOWBOX_MODULE __FILE__
#endif

#define STOWBOX_THROW(code, os_code) \
    throw ::backup::Exception((code), (os_code), STOWBOX_MODULE, __LINE__)
// The same with a message naming what failed (a path, a pack, a setting file).
#define STOWBOX_THROW_MSG(code, os_code, message)                                             \
    throw ::backup::Exception(::backup::Status((code), (os_code), (message)), STOWBOX_MODULE, \
                              __LINE__)
// Raises `expr`'s Status when it failed; `what` names the operation and its
// object ("list the catalogue's devices of /mnt/repo") ahead of the Status's words.
#define STOWBOX_RAISE_FAILED(expr, what)                                          \
    do {                                                                          \
        const ::backup::Status raised_status_ = (expr);                           \
        if (raised_status_ != ::backup::ok) {                                     \
            std::string raised_words_ = (what);                                   \
            if (!raised_status_.message().empty())                                \
                raised_words_ += ": " + raised_status_.message();                 \
            throw ::backup::Exception(                                            \
                ::backup::Status(raised_status_.code(), raised_status_.os_code(), \
                                 std::move(raised_words_)),                       \
                STOWBOX_MODULE, __LINE__);                                        \
        }                                                                         \
    } while (false)
