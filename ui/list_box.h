// A scrolling vertical list of item boxes with a hot item (under the pointer)
// and a selected one, both painted with a gradient of the highlight colour.
#pragma once

#include <QColor>

#include "ui/linear_layout.h"
#include "ui/on_select.h"
#include "ui/scroll.h"

namespace ui {

class ListBox : public Interface<Scroll<LinearLayout>, OnSelect> {
  public:
    ListBox();

    void draw_item(Box& child, QPainter& painter, const QRect& clip) override;
    // Invokes the "onselectchange" callback.
    void on_select(int index) override;
    void set_on_select_change(SelectCallback callback);

    int selected() const { return selected_; }
    int hot() const { return hot_; }
    // The first item whose rectangle holds the point (client coordinates), or -1.
    int item_at(QPoint position) const;

  protected:
    void mouse_moved(QPoint position) override;
    void mouse_pressed(QPoint position) override;
    void mouse_left() override;

  private:
    void invalidate_item(int index);

    int selected_ = -1;
    int hot_ = -1;
};

// The colours of a selected or hot item, from the highlight colour.
struct ItemColors {
    QColor top;
    QColor bottom;
    QColor frame;
};
ItemColors item_colors(const QColor& highlight, bool selected);

}  // namespace ui
