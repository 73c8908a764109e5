// Base of containers: drawing and finding through the children.
#pragma once

#include "ui/box.h"

namespace ui {

class OneChild : public Box {
  public:
    // Background and content, then each child that meets the clip, in its own coordinates.
    void draw(QPainter& painter, const QRect& clip) override;
    // Draws a windowless child; a child with a window paints itself.
    virtual void draw_item(Box& child, QPainter& painter, const QRect& clip);
    Box* find(QStringView name) override;
};

}  // namespace ui
