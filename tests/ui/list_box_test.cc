// The list: hot and selected items, the selection callback, scrolling, painting.
#include "ui/list_box.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include "tests/ui/fixed_box.h"
#include "tests/ui/test_app.h"
#include "ui/dialog.h"
#include "ui/layout_loader.h"

namespace {

// Ten items of 30 in a client area 100 high leave a scroll range of 300 - 100 = 200.
constexpr int kItems = 10;
constexpr int kItemHeight = 30;
constexpr int kVisible = 100;

// Each test starts from a laid-out dialog whose list holds ten Fixed items of 50 by 30, with
// content heights so the list does not stretch them, and each selection callback's index kept in
// selections_.
class ui_list_box : public ::testing::Test {
  protected:
    void SetUp() override {
        ui_test::app();
        root_ = ui::load_layout_xml(
            R"(<Dialog><LinearLayout><ListBox name="list" height="100"/></LinearLayout></Dialog>)",
            nullptr);
        ASSERT_TRUE(root_);
        list_ = dynamic_cast<ui::ListBox*>(root_->find(u"list"));
        ASSERT_TRUE(list_);
        for (int i = 0; i < kItems; ++i)
            list_->add_child(
                ui::load_layout_xml(R"(<Fixed text="50x30" height="content"/>)", list_));
        list_->set_on_select_change([this](int index) { selections_.push_back(index); });
        // Arranging first gives the items and the scroll bar their geometry before any event is
        // sent.
        dialog().layout_window();
    }

    ui::Dialog& dialog() { return static_cast<ui::Dialog&>(*root_); }
    QWidget* viewport() { return list_->client_widget(); }
    QScrollBar* bar() {
        return static_cast<QAbstractScrollArea*>(list_->widget())->verticalScrollBar();
    }

    // Events go straight to the viewport through sendEvent and are handled before it returns, in
    // viewport coordinates.
    void move_to(int x, int y) {
        QMouseEvent event(QEvent::MouseMove, QPointF(x, y), viewport()->mapToGlobal(QPointF(x, y)),
                          Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport(), &event);
    }
    void press_at(int x, int y) {
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(x, y),
                          viewport()->mapToGlobal(QPointF(x, y)), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(viewport(), &event);
    }
    void leave() {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(viewport(), &event);
    }
    // A positive delta scrolls up; the tests show one notch of 120 scrolling 120 pixels.
    void wheel(int delta) {
        QWheelEvent event(QPointF(10, 10), viewport()->mapToGlobal(QPointF(10, 10)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(viewport(), &event);
    }
    QRgb pixel(int x, int y) { return viewport()->grab().toImage().pixel(x, y); }

    std::unique_ptr<ui::Box> root_;
    ui::ListBox* list_ = nullptr;
    std::vector<int> selections_;
};

// Rows cover 30 pixels each, so y 35 is item 1 and y 89, the last pixel of 60..89, is item 2.
TEST_F(ui_list_box, HotItemFollowsThePointerAndLeavingClearsIt) {
    EXPECT_EQ(list_->hot(), -1);
    move_to(10, 35);
    EXPECT_EQ(list_->hot(), 1);
    move_to(10, 89);
    EXPECT_EQ(list_->hot(), 2);
    leave();
    EXPECT_EQ(list_->hot(), -1);
    EXPECT_EQ(pixel(0, 2 * kItemHeight), qRgb(255, 255, 255)) << "no highlight is left behind";
}

// Presses at 65 and 70 both hit item 2, so only the first calls back; the press at 5 selects item
// 0. Calling on_select directly reaches the same callback, and the root does not answer for that
// interface.
TEST_F(ui_list_box, PressingAnotherItemSelectsItAndCallsBack) {
    press_at(10, 65);
    press_at(10, 70);  // the selected item again: nothing
    press_at(10, 5);
    EXPECT_EQ(list_->selected(), 0);
    EXPECT_EQ(selections_, (std::vector<int>{2, 0}));
    ui::OnSelect* notify = ui::query_interface<ui::OnSelect>(*list_);
    ASSERT_TRUE(notify) << "the list answers for its selection interface";
    notify->on_select(7);
    EXPECT_EQ(selections_.back(), 7);
    EXPECT_EQ(ui::query_interface<ui::OnSelect>(*root_), nullptr);
}

TEST_F(ui_list_box, ScrollsWithinItsRangeAndMovesTheItems) {
    const int range = kItems * kItemHeight - kVisible;
    EXPECT_EQ(list_->h() - list_->border().top - list_->border().bottom, kVisible);
    EXPECT_EQ(bar()->maximum(), range);
    EXPECT_EQ(bar()->pageStep(), kVisible);
    EXPECT_TRUE(bar()->isEnabled());

    // One notch down moves the items up 120, so a press at y 5 lands on content y 125, item 4 of
    // 120..149.
    wheel(-120);  // one notch down
    EXPECT_EQ(list_->scroll_position(), 120);
    EXPECT_EQ(bar()->value(), 120);
    EXPECT_EQ(list_->child(0)->y(), -120);
    press_at(10, 5);
    EXPECT_EQ(list_->selected(), 4) << "hits follow the moved items";

    // From 120, another 240 would reach 360 and stops at the range of 200; 1200 up stops at 0.
    wheel(-240);
    EXPECT_EQ(list_->scroll_position(), range) << "clamped at the end";
    wheel(1200);
    EXPECT_EQ(list_->scroll_position(), 0) << "clamped at the top";

    // Moving the bar scrolls the list too, putting item 1 at 30 - 50 = -20.
    bar()->setValue(50);  // the bar itself
    EXPECT_EQ(list_->scroll_position(), 50);
    EXPECT_EQ(list_->child(1)->y(), kItemHeight - 50);

    dialog().layout_window();
    EXPECT_EQ(list_->scroll_position(), 0) << "arranging starts at the top again";
    EXPECT_EQ(list_->child(1)->y(), kItemHeight);
}

// A lone 30-high item fits in 100, so the bar stays shown but disabled and scrolling to 40 stays
// at 0; this test builds its own dialog with the list directly under it.
TEST_F(ui_list_box, ShortContentDisablesTheBar) {
    std::unique_ptr<ui::Box> root = ui::load_layout_xml(
        R"(<Dialog><ListBox name="list" height="100"><Fixed text="50x30" height="content"/></ListBox></Dialog>)",
        nullptr);
    ASSERT_TRUE(root);
    static_cast<ui::Dialog&>(*root).layout_window();
    auto* list = dynamic_cast<ui::ListBox*>(root->find(u"list"));
    auto* area = static_cast<QAbstractScrollArea*>(list->widget());
    EXPECT_TRUE(area->verticalScrollBar()->isVisibleTo(area));
    EXPECT_FALSE(area->verticalScrollBar()->isEnabled());
    list->scroll_to(40);
    EXPECT_EQ(list->scroll_position(), 0);
}

// Showing the window and running the event loop lets Qt place the viewport, which must sit inside
// the border the layout counted, the scroll bar's width included on the right.
TEST_F(ui_list_box, ViewportMatchesTheBorderTheLayoutAssumed) {
    dialog().widget()->show();
    QCoreApplication::processEvents();
    const ui::Sides& border = list_->border();
    EXPECT_GT(border.right, border.left) << "the scroll bar is part of the border";
    EXPECT_EQ(viewport()->geometry(),
              QRect(border.left, border.top, list_->w() - border.left - border.right,
                    list_->h() - border.top - border.bottom));
}

// The press selects item 0 and the move makes item 1 hot; the first pixel of each row is its frame
// colour, and the two frames differ.
TEST_F(ui_list_box, SelectedAndHotItemsGetFramedGradients) {
    const QColor highlight = list_->widget()->palette().color(QPalette::Highlight);
    press_at(10, 5);
    move_to(10, 35);
    const ui::ItemColors selected = ui::item_colors(highlight, true);
    const ui::ItemColors hot = ui::item_colors(highlight, false);
    EXPECT_EQ(pixel(0, 0), selected.frame.rgb());
    EXPECT_EQ(pixel(0, kItemHeight), hot.frame.rgb());
    EXPECT_NE(selected.frame, hot.frame);
    EXPECT_EQ(pixel(25, 2 * kItemHeight + 15), qRgb(255, 255, 255)) << "other items stay white";
    // With a highlight red of 48, for instance, the hot bottom red is (48 + 512) / 3 = 186 and the
    // selected top red is (3 * 48 + 256) / 4 = 100.
    EXPECT_EQ(hot.bottom, QColor((highlight.red() + 512) / 3, (highlight.green() + 512) / 3,
                                 (highlight.blue() + 512) / 3));
    EXPECT_EQ(selected.top,
              QColor((3 * highlight.red() + 256) / 4, (3 * highlight.green() + 256) / 4,
                     (3 * highlight.blue() + 256) / 4));
}

}  // namespace
