// Stacks its children vertically ("top", the default) or horizontally ("left").
// "bottom" and "right" measure like "top" and "left" and arrange mirrored.
#pragma once

#include <QSize>

#include "ui/box_tree.h"

namespace ui {

class LinearLayout : public BoxTree {
  public:
    enum class Orientation { left, top, right, bottom };

    void set_attribute(int id, const QString& value) override;
    void measure_content(int available_width, int available_height) override;
    void set_rect(const QRect& rect) override;

    Orientation orientation() const { return orientation_; }
    void set_orientation(Orientation orientation) { orientation_ = orientation; }
    bool horizontal() const {
        return orientation_ == Orientation::left || orientation_ == Orientation::right;
    }
    // The content size of the last measure pass.
    QSize measured_content() const { return measured_content_; }

  private:
    void arrange_children();

    Orientation orientation_ = Orientation::top;
    QSize measured_content_;
};

}  // namespace ui
