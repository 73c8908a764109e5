/*
 * Lays children out in a row or a column. measure_content sums the child sizes along the main
 * axis, collapsing adjacent margins, and takes the largest child plus its cross margins across.
 * set_rect then arranges the children in the inner rectangle. Any difference from the measured
 * size goes first to "parent"-sized children, else to auto margins, else to auto-sized children.
 * measured_content_ carries the measure result into arranging, so measure must run before
 * set_rect.
 */
#include "ui/linear_layout.h"

#include <algorithm>

#include "ui/attribute.h"

namespace ui {
namespace {

// One box seen along the layout's main axis and across it.
struct Axes {
    // True reads widths and left/right margins as the main axis; false reads heights and
    // top/bottom margins.
    bool horizontal;

    int main_size(const Box& box) const { return horizontal ? box.w() : box.h(); }
    int cross_size(const Box& box) const { return horizontal ? box.h() : box.w(); }
    int main_attr(const Box& box) const {
        return horizontal ? box.width_attr() : box.height_attr();
    }
    int lead(const Box& box) const { return horizontal ? box.margin().left : box.margin().top; }
    int trail(const Box& box) const {
        return horizontal ? box.margin().right : box.margin().bottom;
    }
    int cross_lead(const Box& box) const {
        return horizontal ? box.margin().top : box.margin().left;
    }
    int cross_trail(const Box& box) const {
        return horizontal ? box.margin().bottom : box.margin().right;
    }
    int main_of(QSize size) const { return horizontal ? size.width() : size.height(); }
    int main_of(const QRect& rect) const { return horizontal ? rect.width() : rect.height(); }
    int cross_of(const QRect& rect) const { return horizontal ? rect.height() : rect.width(); }
    QRect rect(const QRect& inner, int main_pos, int cross_pos, int main, int cross) const {
        return horizontal ? QRect(inner.x() + main_pos, inner.y() + cross_pos, main, cross)
                          : QRect(inner.x() + cross_pos, inner.y() + main_pos, cross, main);
    }
};

// The kind of slot that receives the free main-axis space. It is picked in the order parent_sizes,
// auto_margins, auto_sizes, or none when free is zero or nothing qualifies.
enum class Distribution { none, parent_sizes, auto_margins, auto_sizes };

// Hands out free space in integer shares; the last one served takes the remainder.
class Shares {
  public:
    Shares(int free, int count) : free_(free), count_(count) {}
    int next() {
        // After count shares, or with a count of zero, further calls give nothing.
        if (count_ <= 0) return 0;
        // Integer division truncates toward zero. Free 10 over 3 gives 3, then 7/2 = 3, then 4.
        // Free -10 gives -3, -3, -4, so the total always equals free.
        const int share = free_ / count_;
        --count_;
        free_ -= share;
        return share;
    }

  private:
    int free_;
    int count_;
};

// Counts the gaps touched by an auto margin: the leading edge, each space between neighbours, and
// the trailing edge. Two auto margins facing each other form one gap. The list must not be empty.
int count_auto_gaps(const std::vector<std::unique_ptr<Box>>& children, const Axes& axes) {
    int gaps = axes.lead(*children.front()) == kSizeAuto ? 1 : 0;
    for (size_t i = 1; i < children.size(); ++i)
        if (axes.trail(*children[i - 1]) == kSizeAuto || axes.lead(*children[i]) == kSizeAuto)
            ++gaps;
    if (axes.trail(*children.back()) == kSizeAuto) ++gaps;
    return gaps;
}

int count_main_attr(const std::vector<std::unique_ptr<Box>>& children, const Axes& axes,
                    int value) {
    return static_cast<int>(std::count_if(children.begin(), children.end(), [&](const auto& c) {
        return axes.main_attr(*c) == value;
    }));
}

struct CrossPlacement {
    int pos;
    int size;
};

// With both cross margins auto the child is centred: available 100 and size 20 give position 40. A
// lone auto pins it to the opposite edge. With neither auto it stretches: margins 5 and 5 give
// position 5 and size 90.
CrossPlacement place_across(const Box& child, const Axes& axes, int available) {
    const int lead = axes.cross_lead(child);
    const int trail = axes.cross_trail(child);
    const int size = axes.cross_size(child);
    if (lead == kSizeAuto && trail == kSizeAuto) return {(available - size) / 2, size};
    if (lead == kSizeAuto) return {available - pixels(trail) - size, size};
    if (trail == kSizeAuto) return {pixels(lead), size};
    return {pixels(lead), available - pixels(lead) - pixels(trail)};  // stretch
}

}  // namespace

void LinearLayout::set_attribute(int id, const QString& value) {
    // Unrecognised values leave the orientation unchanged.
    if (id != attr::orientation) return BoxTree::set_attribute(id, value);
    if (value == u"left") orientation_ = Orientation::left;
    if (value == u"top") orientation_ = Orientation::top;
    if (value == u"right") orientation_ = Orientation::right;
    if (value == u"bottom") orientation_ = Orientation::bottom;
}

void LinearLayout::measure_content(int available_width, int available_height) {
    const auto& kids = children();
    if (kids.empty()) {
        measured_content_ = QSize(0, 0);
    } else if (kids.size() == 1) {  // a single child's margins play no part
        kids.front()->measure(available_width, available_height);
        measured_content_ = QSize(kids.front()->w(), kids.front()->h());
    } else {
        const Axes axes{horizontal()};
        int main = pixels(axes.lead(*kids.front()));
        int cross = 0;
        for (size_t i = 0; i < kids.size(); ++i) {
            Box& child = *kids[i];
            child.measure(available_width, available_height);
            // Neighbouring margins collapse to the larger one: a trailing 8 and a leading 4 give a
            // gap of 8, not 12.
            if (i > 0) main += pixels(std::max(axes.trail(*kids[i - 1]), axes.lead(child)));
            main += axes.main_size(child);
            cross = std::max(cross, axes.cross_size(child) + pixels(axes.cross_lead(child)) +
                                        pixels(axes.cross_trail(child)));
        }
        main += pixels(axes.trail(*kids.back()));
        measured_content_ = horizontal() ? QSize(main, cross) : QSize(cross, main);
    }
    set_measured_size(measured_content_.width(), measured_content_.height());
}

void LinearLayout::set_rect(const QRect& rect) {
    // The base places this box first, so inner_rect already reflects the new rectangle when the
    // children are arranged.
    BoxTree::set_rect(rect);
    arrange_children();
}

void LinearLayout::arrange_children() {
    const auto& kids = children();
    if (kids.empty()) return;
    const QRect inner = inner_rect();
    if (kids.size() == 1) return kids.front()->set_rect(inner);

    const Axes axes{horizontal()};
    // Free space can be negative when the inner rectangle is smaller than the content, and the
    // shares then shrink slots. With inner 300 and measured 240, two "parent" children each gain
    // 30.
    int free = axes.main_of(inner) - axes.main_of(measured_content_);
    Distribution mode = Distribution::none;
    int count = 0;
    if (free != 0) {
        if ((count = count_main_attr(kids, axes, kSizeParent)) > 0)
            mode = Distribution::parent_sizes;
        else if ((count = count_auto_gaps(kids, axes)) > 0)
            mode = Distribution::auto_margins;
        else if ((count = count_main_attr(kids, axes, kSizeAuto)) > 0)
            mode = Distribution::auto_sizes;
    }
    Shares shares(free, count);
    // Mirrored orientations count from the far end: inner 200, pos 10 and size 50 give a main
    // position of 200 - 10 - 50 = 140.
    const bool mirrored = orientation_ == Orientation::right || orientation_ == Orientation::bottom;
    const int inner_main = axes.main_of(inner);

    int pos = 0;
    int previous_trail = 0;
    for (const std::unique_ptr<Box>& child : kids) {
        const int lead = axes.lead(*child);
        // Uses the same margin collapse as measuring, so with no free space the positions match
        // the measured sum.
        pos += pixels(std::max(previous_trail, lead));
        // An auto gap takes one share whichever side is auto. A trailing auto gap after the last
        // child is counted but never consumed here, so its share stays as space after the last
        // child.
        if (mode == Distribution::auto_margins &&
            (previous_trail == kSizeAuto || lead == kSizeAuto))
            pos += shares.next();
        int size = axes.main_size(*child);
        const int attr = axes.main_attr(*child);
        if ((mode == Distribution::parent_sizes && attr == kSizeParent) ||
            (mode == Distribution::auto_sizes && attr == kSizeAuto))
            size += shares.next();
        const CrossPlacement across = place_across(*child, axes, axes.cross_of(inner));
        const int main_pos = mirrored ? inner_main - pos - size : pos;
        child->set_rect(axes.rect(inner, main_pos, across.pos, size, across.size));
        pos += size;
        // The raw margin is kept so the next child can both collapse margins and detect an auto
        // gap.
        previous_trail = axes.trail(*child);
    }
}

}  // namespace ui
