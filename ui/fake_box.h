// A box around a window that exists already (the main window, say), so that
// toolkit dialogs can be owned by it. The window is never destroyed here.
#pragma once

#include "ui/box.h"

namespace ui {

class FakeBox : public Box {
  public:
    explicit FakeBox(QWidget* window) { attach_window(window, false); }
};

}  // namespace ui
