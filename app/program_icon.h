// The program picture as the window and tray icon, in every size it is
// drawn in, so that a small tray slot gets a crisp picture rather than a
// shrunk large one.
#pragma once

#include <QIcon>

namespace app {

QIcon program_icon();

}  // namespace app
