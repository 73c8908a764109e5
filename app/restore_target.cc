/*
 * Computes restore paths as string work on '/'-separated paths, without touching the file system;
 * both functions strip trailing slashes first, keeping a lone "/".
 */
#include "app/restore_target.h"

namespace app {
namespace {

QString without_trailing_slashes(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

}  // namespace

QString restore_destination(const QString& target_folder, const QString& source_path) {
    const QString source = without_trailing_slashes(source_path);
    // No slash gives lastIndexOf -1, so the whole string becomes the name: "docs" -> "docs",
    // "/home/ann/docs/" -> "docs".
    const QString name = source.mid(source.lastIndexOf(QLatin1Char('/')) + 1);
    const QString folder = without_trailing_slashes(target_folder);
    return folder == QLatin1String("/") ? folder + name : folder + QLatin1Char('/') + name;
}

QString proposed_restore_folder(const QString& source_path) {
    const QString source = without_trailing_slashes(source_path);
    const qsizetype slash = source.lastIndexOf(QLatin1Char('/'));
    // An index of 0 (path "/a") and -1 (no slash) both give "/".
    return slash <= 0 ? QStringLiteral("/") : source.left(slash);
}

}  // namespace app
