/*
 * Decides whether a path lies in a folder by making both absolute against the current directory,
 * cleaning them and comparing whole components.
 */
#include "app/path_inside.h"

#include <QDir>

namespace app {

bool path_is_inside(const QString& path, const QString& folder) {
    if (folder.isEmpty()) return false;
    const QString p = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    const QString f = QDir::cleanPath(QDir::current().absoluteFilePath(folder));
    if (p == f) return true;
    // The trailing slash keeps "/a/bc" out of "/a/b"; a folder that already ends in a slash, such
    // as "/", is used as it is.
    const QString prefix = f.endsWith(QLatin1Char('/')) ? f : f + QLatin1Char('/');
    return p.startsWith(prefix);
}

}  // namespace app
