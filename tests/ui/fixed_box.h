// A leaf of fixed content size for layout tests: its text "WxH" is the size,
// so the arithmetic does not depend on fonts. Registered as "Fixed".
#pragma once

#include "ui/box.h"

namespace ui_test {

class FixedBox : public ui::Box {
  public:
    void measure_content(int available_width, int available_height) override;
};

}  // namespace ui_test
