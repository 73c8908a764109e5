// The about box: the layout "layouts/about.xml" (the program picture, the
// version line and a few lines on what the program does) run modally over
// the main window.
#pragma once

#include <QString>

#include "app/layout_dialog.h"

class QWidget;

namespace app {

// The loaded box, its texts in the user's language and the version line
// filled in; empty when the layout is missing from the resources.
LayoutDialog load_about_box(QWidget* owner, const QString& version);

// Loads the box for the running program's version and runs it.
void run_about_box(QWidget* owner);

}  // namespace app
