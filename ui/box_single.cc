/*
 * Holds at most one child: measuring gives this box the child's outer size for the same available
 * space, and arranging gives the child this box's whole inner rectangle.
 */
#include "ui/box_single.h"

namespace ui {

std::unique_ptr<Box> BoxSingle::add_child(std::unique_ptr<Box> child) {
    // A second child is handed back to the caller, so the first one stays in place.
    if (child_) return child;
    child_ = std::move(child);
    return nullptr;
}

void BoxSingle::for_each_child(const std::function<void(Box&)>& visit) {
    if (child_) visit(*child_);
}

void BoxSingle::measure_content(int available_width, int available_height) {
    if (!child_) return set_measured_size(0, 0);
    child_->measure(available_width, available_height);
    set_measured_size(child_->w(), child_->h());
}

void BoxSingle::set_rect(const QRect& rect) {
    OneChild::set_rect(rect);
    // This box's own rect is stored first, because inner_rect is derived from it.
    if (child_) child_->set_rect(inner_rect());
}

}  // namespace ui
