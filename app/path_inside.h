// Whether a path lies in a folder, component by component ("/a/bc" is not
// inside "/a/b"), after resolving "." and "..".
#pragma once

#include <QString>

namespace app {

bool path_is_inside(const QString& path, const QString& folder);

}  // namespace app
