/*
 * Turns starting with the desktop session on or off by writing or deleting a desktop entry under
 * the user's config folder; whether the entry exists is the setting itself.
 */
#include "app/autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace app {
namespace {

// The entry starts this very executable by its full path, encoded for the file system.
QByteArray entry_text() {
    const QString program = QCoreApplication::applicationFilePath();
    return QByteArray(
               "[Desktop Entry]\nType=Application\nName=Stowbox\nIcon=Stowbox\n"
               "Exec=") +
           QFile::encodeName(program) +
           "\nX-GNOME-Autostart-enabled=true\nComment=Deduplicating, encrypted backups\n";
}

}  // namespace

QString autostart_entry_path() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return config + QLatin1String("/autostart/stowbox.desktop");
}

bool autostart_enabled() {
    return QFile::exists(autostart_entry_path());
}

bool set_autostart(bool enabled) {
    const QString path = autostart_entry_path();
    // Turning off counts as done when there is no entry to remove.
    if (!enabled) return !QFile::exists(path) || QFile::remove(path);
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // Success needs both the write and the flush to succeed.
    return file.write(entry_text()) >= 0 && file.flush();
}

}  // namespace app
