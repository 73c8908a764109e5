// A container of exactly one child, which fills its inner rectangle.
#pragma once

#include "ui/one_child.h"

namespace ui {

class BoxSingle : public OneChild {
  public:
    // Takes the first child only.
    std::unique_ptr<Box> add_child(std::unique_ptr<Box> child) override;
    void for_each_child(const std::function<void(Box&)>& visit) override;
    void measure_content(int available_width, int available_height) override;
    void set_rect(const QRect& rect) override;
    Box* child() const { return child_.get(); }

  protected:
    void destroy_child() { child_.reset(); }

  private:
    std::unique_ptr<Box> child_;
};

}  // namespace ui
