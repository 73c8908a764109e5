// Starting a downloaded installer: the file goes to the desktop's default
// handler (xdg-open), with the file's folder as working directory.
#pragma once

#include <string>

namespace backup {

// 0 when the handler was started, else the errno of the failure. The
// handler runs on by itself; it is reaped in the background.
int open_with_desktop(const std::string& path);

}  // namespace backup
