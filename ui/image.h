// A picture from the resources, drawn stretched to the box.
#pragma once

#include <QImage>

#include "ui/box.h"

namespace ui {

class Image : public Box {
  public:
    // "src": the picture resource's name; a missing or undecodable one leaves the image empty.
    void set_attribute(int id, const QString& value) override;
    // The picture's size in pixels.
    void measure_content(int available_width, int available_height) override;
    void draw_content(QPainter& painter) override;

    const QImage& picture() const { return picture_; }

  private:
    QImage picture_;
};

}  // namespace ui
