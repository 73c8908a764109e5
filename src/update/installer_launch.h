// Starting a downloaded installer: the file goes to the desktop's default
// handler (xdg-open), with the file's folder as working directory.
#pragma once

#include <string>

#include "src/base/status.h"

namespace backup {

// ok when the handler was started, else os_error with the errno of the
// failure, naming the file. The handler runs on by itself; it is reaped in
// the background.
Status open_with_desktop(const std::string& path);

}  // namespace backup
