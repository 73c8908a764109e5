// A container of any number of children, in order.
#pragma once

#include <vector>

#include "ui/one_child.h"

namespace ui {

class BoxTree : public OneChild {
  public:
    std::unique_ptr<Box> add_child(std::unique_ptr<Box> child) override;
    void for_each_child(const std::function<void(Box&)>& visit) override;
    // Narrowed to int, the type that child and index_of use for positions.
    int child_count() const { return static_cast<int>(children_.size()); }
    // at throws std::out_of_range for an index outside 0..child_count()-1; a negative index
    // converts to a huge size_t, so it throws too.
    Box* child(int index) const { return children_.at(static_cast<size_t>(index)).get(); }
    int index_of(const Box* child) const;

  protected:
    // Subclasses can walk the children through this, but cannot add, remove or reorder them.
    const std::vector<std::unique_ptr<Box>>& children() const { return children_; }

  private:
    std::vector<std::unique_ptr<Box>> children_;
};

}  // namespace ui
