/*
 * Finds a resource by walking every file under ":/UI" and comparing its path relative to that root
 * without regard to case, then reads the whole file.
 */
#include "ui/resources.h"

#include <QDirIterator>
#include <QFile>

namespace ui {
namespace {

const QString kRoot = QStringLiteral(":/UI");

std::optional<QString> find_resource_path(QStringView name) {
    QDirIterator it(kRoot, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Slicing drops the root and its slash, so a name such as "layouts/x.xml" is compared with
        // the rest of the path. The first match in iteration order wins.
        if (QStringView(path).sliced(kRoot.size() + 1).compare(name, Qt::CaseInsensitive) == 0)
            return path;
    }
    return std::nullopt;
}

}  // namespace

std::optional<QByteArray> read_resource(QStringView name) {
    const std::optional<QString> path = find_resource_path(name);
    if (!path) return std::nullopt;
    QFile file(*path);
    // A file that cannot be opened gives nothing, as a missing one does.
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

}  // namespace ui
