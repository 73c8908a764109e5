/*
 * Keeps children in the order they were added and never hands one back, so add_child always
 * answers null here.
 */
#include "ui/box_tree.h"

namespace ui {

std::unique_ptr<Box> BoxTree::add_child(std::unique_ptr<Box> child) {
    children_.push_back(std::move(child));
    return nullptr;
}

void BoxTree::for_each_child(const std::function<void(Box&)>& visit) {
    for (const std::unique_ptr<Box>& child : children_) visit(*child);
}

// Compares by pointer identity; the answer is -1 for any box that is not a direct child.
int BoxTree::index_of(const Box* child) const {
    for (size_t i = 0; i < children_.size(); ++i)
        if (children_[i].get() == child) return static_cast<int>(i);
    return -1;
}

}  // namespace ui
