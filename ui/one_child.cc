/*
 * Container drawing and lookup. The box paints itself, then each child that meets the clip with
 * the painter moved to the child's origin. find checks itself, then its children in order.
 */
#include "ui/one_child.h"

#include <QPainter>

namespace ui {

void OneChild::draw(QPainter& painter, const QRect& clip) {
    Box::draw(painter, clip);
    for_each_child([&](Box& child) {
        if (!child.rect().intersects(clip)) return;
        painter.save();
        painter.translate(child.x(), child.y());
        // The clip is moved into the child's coordinates as well, so it lines up with the
        // translated painter.
        draw_item(child, painter, clip.translated(-child.x(), -child.y()));
        painter.restore();
    });
}

void OneChild::draw_item(Box& child, QPainter& painter, const QRect& clip) {
    if (!child.has_window()) child.draw(painter, clip);
}

Box* OneChild::find(QStringView name) {
    // The search is depth-first and stops at the first match.
    if (Box* self = Box::find(name)) return self;
    Box* found = nullptr;
    for_each_child([&](Box& child) {
        if (!found) found = child.find(name);
    });
    return found;
}

}  // namespace ui
