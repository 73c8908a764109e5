// A box with a scroll-area window and a vertical scroll bar: the content is
// measured unbounded downwards and moved by the bar, the wheel and the keys.
#pragma once

#include <QScrollBar>
#include <algorithm>

#include "ui/scroll_area.h"

namespace ui {

template <class Base>
class Scroll : public Base, protected qt::ScrollHost {
  public:
    bool create(Box* parent, const pugi::xml_node& element) override {
        Base::create(parent, element);
        this->attach_window(new qt::ScrollArea(this, this->parent_for_window()));
        return true;
    }

    QWidget* client_widget() const override {
        const qt::ScrollArea* area = scroll_area();
        return area ? area->viewport() : nullptr;
    }

    void measure_content(int available_width, int available_height) override {
        (void)available_height;
        Base::measure_content(available_width, kSizeUnlimited);
    }

    void set_rect(const QRect& rect) override {
        position_ = 0;
        Base::set_rect(rect);
        update_scroll_bar();
    }

    void scroll_by(int dx, int dy) override {
        this->for_each_child([&](Box& child) { child.set_rect(child.rect().translated(dx, dy)); });
        this->invalidate();
    }

    int scroll_position() const { return position_; }
    int scroll_range() const { return std::max(0, content_extent() - visible_extent()); }

    // Moves the content so that position is at the top, within the range.
    void scroll_to(int position) {
        position = std::clamp(position, 0, scroll_range());
        if (position == position_) return;
        const int delta = position_ - position;
        position_ = position;
        if (qt::ScrollArea* area = scroll_area()) area->verticalScrollBar()->setValue(position);
        scroll_by(0, delta);
    }

  protected:
    Sides window_border() const override { return qt::viewport_border(scroll_area()); }
    void paint_client(QPainter& painter, const QRect& clip) override { this->draw(painter, clip); }
    void wheel_turned(int delta) override { scroll_to(position_ - delta); }
    void scroll_bar_moved(int position) override { scroll_to(position); }

  private:
    qt::ScrollArea* scroll_area() const { return static_cast<qt::ScrollArea*>(this->widget()); }
    int content_extent() const {
        return pixels(this->padding().top) + this->measured_content().height() +
               pixels(this->padding().bottom);
    }
    int visible_extent() const { return this->h() - this->border().top - this->border().bottom; }

    void update_scroll_bar() {
        qt::ScrollArea* area = scroll_area();
        if (!area) return;
        QScrollBar* bar = area->verticalScrollBar();
        bar->setValue(0);  // the arrangement put the content back at the top
        bar->setRange(0, scroll_range());
        bar->setPageStep(std::max(1, visible_extent()));
        bar->setSingleStep(area->fontMetrics().height());
        bar->setEnabled(scroll_range() > 0);  // disabled rather than hidden
    }

    int position_ = 0;
};

}  // namespace ui
