// Starting the program with the desktop session: an XDG autostart entry in
// the user's autostart folder, written from the one installed beside the
// program's desktop entry (or made up when none is installed).
#pragma once

#include <QString>

namespace app {

QString autostart_entry_path();
bool autostart_enabled();
// False when the entry could not be written or removed.
bool set_autostart(bool enabled);

}  // namespace app
