/*
 * A vertical scrolling list that tracks a hot item under the pointer and a selected item set by
 * left clicks. It repaints only items whose state changed and paints both with a gradient and
 * frame from item_colors. Selection changes are reported through a callback stored as the
 * "onselectchange" value.
 */
#include "ui/list_box.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>

#include "ui/attribute.h"

namespace ui {

ListBox::ListBox() {
    set_background(true);
}

// The highlight is painted in the child's coordinates before the base draws the item, so the
// item's content lies over it. The window's palette is used when there is a window, otherwise the
// application palette.
void ListBox::draw_item(Box& child, QPainter& painter, const QRect& clip) {
    const int index = index_of(&child);
    if (index == selected_ || index == hot_) {
        const QPalette palette = widget() ? widget()->palette() : QGuiApplication::palette();
        const ItemColors colors =
            item_colors(palette.color(QPalette::Highlight), index == selected_);
        QLinearGradient gradient(0, 0, 0, child.h());
        gradient.setColorAt(0, colors.top);
        gradient.setColorAt(1, colors.bottom);
        painter.fillRect(QRect(0, 0, child.w(), child.h()), gradient);
        painter.setPen(colors.frame);
        painter.setBrush(Qt::NoBrush);
        // Width and height less one keep the one-pixel frame inside the item.
        painter.drawRect(QRect(0, 0, child.w() - 1, child.h() - 1));
    }
    Interface::draw_item(child, painter, clip);
}

void ListBox::on_select(int index) {
    const SelectCallback* callback = value<SelectCallback>(attr::onselectchange);
    if (!callback || !*callback) return;
    // The callback is copied before the call, so it stays alive even if the call replaces the
    // stored value.
    const SelectCallback call = *callback;
    call(index);
}

void ListBox::set_on_select_change(SelectCallback callback) {
    set_value(attr::onselectchange, Any::of(std::move(callback)));
}

int ListBox::item_at(QPoint position) const {
    for (int i = 0; i < child_count(); ++i)
        if (child(i)->rect().contains(position)) return i;
    return -1;
}

void ListBox::mouse_moved(QPoint position) {
    const int index = item_at(position);
    if (index == hot_) return;
    const int old = hot_;
    hot_ = index;
    // Both the old and the new hot item are repainted. An index of -1 is ignored by
    // invalidate_item.
    invalidate_item(old);
    invalidate_item(index);
}

void ListBox::mouse_pressed(QPoint position) {
    if (QWidget* window = widget()) window->setFocus();
    const int index = item_at(position);
    // A click outside every item, or on the selected item, changes nothing and raises no callback,
    // though the focus has already moved to the list.
    if (index < 0 || index == selected_) return;
    invalidate_item(selected_);
    invalidate_item(index);
    selected_ = index;
    on_select(index);
}

void ListBox::mouse_left() {
    const int old = hot_;
    hot_ = -1;
    invalidate_item(old);
}

void ListBox::invalidate_item(int index) {
    if (index >= 0 && index < child_count()) child(index)->invalidate();
}

// For a hot item, each channel first moves two thirds of the way toward 256: 120 becomes
// (120+512)/3 = 210, and 255 stays 255. Top is a quarter lighter, bottom is the colour itself and
// the frame is three quarters of it. Selected (0,120,215) gives top (64,154,225), bottom
// (0,120,215) and frame (0,90,161).
ItemColors item_colors(const QColor& highlight, bool selected) {
    int r = highlight.red();
    int g = highlight.green();
    int b = highlight.blue();
    if (!selected) {  // hot only: a paler shade
        r = (r + 512) / 3;
        g = (g + 512) / 3;
        b = (b + 512) / 3;
    }
    return {QColor((3 * r + 256) / 4, (3 * g + 256) / 4, (3 * b + 256) / 4), QColor(r, g, b),
            QColor(3 * r / 4, 3 * g / 4, 3 * b / 4)};
}

}  // namespace ui
