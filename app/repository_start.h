// The repository the program runs on: the one the repository settings name,
// or a new one from the new repository dialog, made the default.
#pragma once

class QWidget;

namespace app {

// False when none is set up and the user declined to create one.
bool ensure_repository(QWidget* parent);

}  // namespace app
