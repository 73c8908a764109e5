// Text drawn by the toolkit, word-wrapped within the available width.
#pragma once

#include "ui/box.h"

namespace ui {

class Label : public Box {
  public:
    void measure_content(int available_width, int available_height) override;
    // The text, opaque black, in the inner rectangle.
    void draw_content(QPainter& painter) override;
};

}  // namespace ui
