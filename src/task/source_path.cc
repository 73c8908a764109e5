/*
 * Refuses a path that holds a backslash, failing with EINVAL; every other path is accepted.
 */
#include "src/task/source_path.h"

#include <cerrno>
#include <string>

namespace backup {

Status source_path_status(std::string_view path) {
    if (path.find('\\') == std::string_view::npos) return ok;
    return Status(failed, EINVAL,
                  std::string(path) + ": the path of a backup source cannot contain a backslash");
}

}  // namespace backup
