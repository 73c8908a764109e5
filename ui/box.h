// The type every box of a layout is handled as.
#pragma once

#include "ui/window.h"

namespace ui {

class Box : public qt::Window {};

}  // namespace ui
