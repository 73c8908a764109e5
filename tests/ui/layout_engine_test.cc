// The box model's arithmetic, with leaves of fixed content size.
#include <gtest/gtest.h>

#include <climits>

#include "tests/ui/fixed_box.h"
#include "ui/attribute.h"
#include "ui/box.h"
#include "ui/layout_loader.h"

namespace {

// One box, found by name, and the rectangle it must end up with.
struct Expected {
    const char* name;
    QRect rect;  // x, y relative to the parent's client area; outer w, h
};

struct LayoutCase {
    const char* title;
    const char* xml;
    QSize arrange;  // empty: arrange at the measured size
    // Only the listed boxes are checked. In a row 100 wide with three 10-wide boxes, the 70 free
    // pixels split 35 and 35 between the two gaps the auto margins touch, putting b at 45 and c at
    // 90; an auto top margin with a bottom margin of 5 puts a 10-high box in a 40-high row at 40 -
    // 5 - 10 = 25; in the right-to-left case a ends at 100 and b's 5-pixel left margin sits
    // between b's right edge, 85, and a at 90.
    std::vector<Expected> expected;
};

// In the first case the root is 40 wide plus padding 5 on both sides, 50, and 10 + 10 high plus
// 10, 30. In the second, the gap between a and b is max(30, 10) = 30, so b sits at 7 + 10 + 30 =
// 47 and the root is 47 + 10 + 3 = 60 high. Three auto heights in 100 share the 70 spare pixels as
// 23, 23 and 24; arranged at 20 high, three measured heights of 10 lose 10 as -3, -3 and the
// remaining -4, giving 7, 7 and 6.
const LayoutCase kCases[] = {
    {"vertical stack with padding; children stretch across",
     R"(<LinearLayout name="root" padding="5">
          <Fixed name="a" text="40x10"/><Fixed name="b" text="20x10"/></LinearLayout>)",
     {},
     {{"root", {0, 0, 50, 30}}, {"a", {5, 5, 40, 10}}, {"b", {5, 15, 40, 10}}}},
    {"neighbouring margins collapse to the larger; outer ones count once",
     R"(<LinearLayout name="root">
          <Fixed name="a" text="10x10" margin-top="7" margin-bottom="30"/>
          <Fixed name="b" text="10x10" margin-top="10" margin-bottom="3"/></LinearLayout>)",
     {},
     {{"root", {0, 0, 10, 60}}, {"a", {0, 7, 10, 10}}, {"b", {0, 47, 10, 10}}}},
    {"auto left margin puts a box at the right edge with its measured width",
     R"(<LinearLayout name="root" width="200">
          <Fixed name="a" text="50x10"/><Fixed name="ok" text="30x12" margin-left="auto"/>
        </LinearLayout>)",
     {},
     {{"root", {0, 0, 200, 22}}, {"a", {0, 0, 200, 10}}, {"ok", {170, 10, 30, 12}}}},
    {"auto margins across centre a box; the main-axis autos need free space",
     R"(<LinearLayout name="root" orientation="left">
          <Fixed name="big" text="20x40"/><Fixed name="img" text="10x10" margin="auto"/>
        </LinearLayout>)",
     {},
     {{"root", {0, 0, 30, 40}}, {"big", {0, 0, 20, 40}}, {"img", {20, 15, 10, 10}}}},
    {"a single child fills the inner rectangle whatever its margins",
     R"(<LinearLayout name="root" orientation="left" padding="4">
          <Fixed name="img" text="10x10" margin="auto"/></LinearLayout>)",
     {60, 50},
     {{"img", {4, 4, 52, 42}}}},
    {"extra height is shared among auto heights, the last taking the remainder",
     R"(<LinearLayout name="root" height="100">
          <Fixed name="a" text="10x10"/><Fixed name="b" text="10x10"/><Fixed name="c" text="10x10"/>
        </LinearLayout>)",
     {},
     {{"root", {0, 0, 10, 100}},
      {"a", {0, 0, 10, 33}},
      {"b", {0, 33, 10, 33}},
      {"c", {0, 66, 10, 34}}}},
    {"a parent height takes all the extra height",
     R"(<LinearLayout name="root" height="100">
          <Fixed name="a" text="10x10"/><Fixed name="b" text="10x10" height="parent"/>
          <Fixed name="c" text="10x10"/></LinearLayout>)",
     {},
     {{"a", {0, 0, 10, 10}}, {"b", {0, 10, 10, 80}}, {"c", {0, 90, 10, 10}}}},
    {"a content height keeps its measured height among auto siblings",
     R"(<LinearLayout name="root" height="100">
          <Fixed name="a" text="10x10" height="content"/><Fixed name="b" text="10x10"/>
        </LinearLayout>)",
     {},
     {{"a", {0, 0, 10, 10}}, {"b", {0, 10, 10, 90}}}},
    {"a content height keeps its measured height as the only child",
     R"(<LinearLayout name="root" height="100"><Fixed name="a" text="10x10" height="content"/>
        </LinearLayout>)",
     {},
     {{"a", {0, 0, 10, 10}}}},
    {"auto margins share the free width between the gaps they touch",
     R"(<LinearLayout name="root" orientation="left" width="100">
          <Fixed name="a" text="10x10" margin-right="auto"/><Fixed name="b" text="10x10"/>
          <Fixed name="c" text="10x10" margin-left="auto"/></LinearLayout>)",
     {},
     {{"a", {0, 0, 10, 10}}, {"b", {45, 0, 10, 10}}, {"c", {90, 0, 10, 10}}}},
    {"free space of a trailing auto margin after the last child stays empty",
     R"(<LinearLayout name="root" orientation="left" width="100">
          <Fixed name="a" text="10x10" margin-left="auto"/>
          <Fixed name="b" text="10x10" margin-right="auto"/></LinearLayout>)",
     {},
     {{"a", {40, 0, 10, 10}}, {"b", {50, 0, 10, 10}}}},
    {"less room than measured shrinks auto sizes, shares truncated toward zero",
     R"(<LinearLayout name="root">
          <Fixed name="a" text="10x10"/><Fixed name="b" text="10x10"/><Fixed name="c" text="10x10"/>
        </LinearLayout>)",
     {10, 20},
     {{"a", {0, 0, 10, 7}}, {"b", {0, 7, 10, 7}}, {"c", {0, 14, 10, 6}}}},
    {"a numeric width is the content width; padding and minimums come on top",
     R"(<LinearLayout name="root">
          <Fixed name="a" text="10x10" width="50" padding="5"/>
          <Fixed name="b" text="10x10" min-width="30" min-height="12" margin-left="auto"/>
        </LinearLayout>)",
     {},
     {{"root", {0, 0, 60, 32}}, {"a", {0, 0, 60, 20}}, {"b", {30, 20, 30, 12}}}},
    {"a right-to-left layout mirrors a left-to-right one",
     R"(<LinearLayout name="root" orientation="right" width="100">
          <Fixed name="a" text="10x10" width="content"/>
          <Fixed name="b" text="20x10" width="content" margin-left="5"/></LinearLayout>)",
     {},
     {{"a", {90, 0, 10, 10}}, {"b", {65, 0, 20, 10}}}},
    {"a trailing auto margin across keeps the box at its leading margin",
     R"(<LinearLayout name="root" width="100">
          <Fixed name="a" text="10x10" margin-left="7" margin-right="auto"/>
          <Fixed name="b" text="10x10"/></LinearLayout>)",
     {},
     {{"a", {7, 0, 10, 10}}, {"b", {0, 10, 100, 10}}}},
    {"horizontal layouts place across by the top and bottom margins",
     R"(<LinearLayout name="root" orientation="left">
          <Fixed name="tall" text="10x40"/>
          <Fixed name="a" text="10x10" margin-top="auto" margin-bottom="5"/></LinearLayout>)",
     {},
     {{"root", {0, 0, 20, 40}}, {"a", {10, 25, 10, 10}}}},
    {"a rejected width leaves the measured one",
     R"(<LinearLayout name="root"><Fixed name="a" text="10x10" width="wide" margin-right="auto"/>
          <Fixed name="b" text="20x10"/></LinearLayout>)",
     {},
     {{"root", {0, 0, 20, 20}}, {"a", {0, 0, 10, 10}}, {"b", {0, 10, 20, 10}}}},
};

// Each case is measured with unbounded room, so only the markup limits the sizes, and then
// arranged from the origin; a listed box that cannot be found fails that case.
TEST(ui_layout_engine, MeasureAndArrange) {
    for (const LayoutCase& c : kCases) {
        SCOPED_TRACE(c.title);
        const std::unique_ptr<ui::Box> root = ui::load_layout_xml(c.xml, nullptr);
        ASSERT_TRUE(root);
        root->measure(INT_MAX, INT_MAX);
        // The default QSize in a case is (-1, -1), which isEmpty, so those cases are arranged at
        // the root's measured size.
        const QSize size = c.arrange.isEmpty() ? QSize(root->w(), root->h()) : c.arrange;
        root->set_rect(QRect(QPoint(0, 0), size));
        for (const Expected& e : c.expected) {
            const ui::Box* box = root->find(QString::fromLatin1(e.name));
            ASSERT_TRUE(box) << e.name;
            EXPECT_EQ(box->rect(), e.rect) << e.name;
        }
    }
}

// Only the leaf's measure_content sees the room left after every box above it has taken its
// margins and padding; an auto margin takes none of it.
TEST(ui_layout_engine, AvailableSizeReachesTheLeavesLessMarginsPaddingAndBorder) {
    // A leaf of 1 by 1 that keeps the room it was offered.
    class Probe : public ui::Box {
      public:
        void measure_content(int available_width, int available_height) override {
            offered = QSize(available_width, available_height);
            set_measured_size(1, 1);
        }
        QSize offered;
    };
    // Padding and margin lists go top, right, bottom, left: across, 500 loses padding 1 + 3, the
    // inner margins 5 + 6 and the probe's 10 + 10, leaving 465; along, 1000 leaves 967.
    const std::unique_ptr<ui::Box> root = ui::load_layout_xml(
        R"(<LinearLayout padding="1 2 3 4"><LinearLayout margin="5 auto 6 7"/></LinearLayout>)",
        nullptr);
    ASSERT_TRUE(root);
    auto probe = std::make_unique<Probe>();
    Probe* raw = probe.get();
    // A margin of 10 on all four sides.
    probe->set_attribute(ui::attr::margin, "10");
    ui::Box* inner = nullptr;
    // The root's only child is the inner layout; the last child visited is the one kept.
    root->for_each_child([&](ui::Box& child) { inner = &child; });
    ASSERT_TRUE(inner);
    // The inner layout now owns the probe, so raw stays valid while root lives.
    inner->add_child(std::move(probe));
    root->measure(1000, 500);
    // 1000 - padding 4 + 2; then the inner margins left 7 (auto counts nothing); then 10 + 10.
    EXPECT_EQ(raw->offered, QSize(1000 - 6 - 7 - 20, 500 - 4 - 11 - 20));
}

}  // namespace
