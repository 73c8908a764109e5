/*
 * Reads RLIMIT_NOFILE and sets its soft limit to its hard limit; either system call failing
 * returns os_error with errno.
 */
#include "src/net/open_file_limit.h"

#include <sys/resource.h>

#include <cerrno>

namespace backup::net {

Status raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return Status(os_error, errno, "cannot read the open-file limit");
    // Already equal: setrlimit is not called, so nothing can fail.
    if (limit.rlim_cur == limit.rlim_max) return ok;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return Status(os_error, errno, "cannot raise the open-file limit");
    return ok;
}

}  // namespace backup::net
