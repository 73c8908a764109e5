// The program from start to end: one instance per user, the identity and
// the default repository, the core's tasks, the main window and tray, the
// task list (creating a repository when none is set up yet) and the command
// line handed to the window as if from a second start.
#pragma once

#include <QStringList>

namespace app {

// Runs the desktop program; returns the process's exit code.
int run_application(int argc, char** argv);

// Loads the translation for the user's language (LANG decides).
void install_translation();

}  // namespace app
