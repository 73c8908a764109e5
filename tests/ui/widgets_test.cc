// Dialogs, buttons, fields and fonts on real (offscreen) Qt widgets.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include "tests/ui/dialog_runner.h"
#include "tests/ui/test_app.h"
#include "ui/attribute.h"
#include "ui/buttons.h"
#include "ui/class_registry.h"
#include "ui/edit.h"
#include "ui/fake_box.h"
#include "ui/font.h"
#include "ui/layout_loader.h"
#include "ui/text_measure.h"

namespace {

// A dialog whose OK check and close check the tests switch on and off; `validations` counts how
// often the OK check ran.
class GatedDialog : public ui::Dialog {
  public:
    bool validate() override {
        ++validations;
        return valid;
    }
    bool can_close() override { return closable; }
    bool valid = true;
    bool closable = true;
    int validations = 0;
};

// Registered so `ui_class="GatedDialog"` in the form builds this class.
const ui::ClassRegistration kGatedDialog("GatedDialog", ui::make_box<GatedDialog>);

// The shared form has a text area and field, read after closing, plus typed OK and cancel buttons
// whose behaviour the tests check.
constexpr const char* kFormXml = R"(
    <Dialog ui_class="GatedDialog" text="测试" padding="10">
      <LinearLayout>
        <TextArea name="log" width="200" height="60"/>
        <Edit name="field"/>
        <Button name="ok" type="ok" text="确定"/>
        <Button name="cancel" type="cancel" text="取消"/>
      </LinearLayout>
    </Dialog>)";

class ui_widgets : public ::testing::Test {
  protected:
    // The owner window is shown so the dialog has a visible parent whose enabled state can be
    // observed during a modal run.
    void SetUp() override {
        owner_.resize(300, 200);
        owner_.show();
    }

    // Loads the form under `owner_box_`. The root is released only when the cast succeeds;
    // otherwise `root` still owns it and deletes it on return.
    std::unique_ptr<GatedDialog> load_form() {
        std::unique_ptr<ui::Box> root = ui::load_layout_xml(kFormXml, &owner_box_);
        auto* dialog = dynamic_cast<GatedDialog*>(root.get());
        if (dialog) root.release();
        return std::unique_ptr<GatedDialog>(dialog);
    }

    // Casts without checking, so it is only used with names that are buttons in the loaded form.
    static QAbstractButton* button(ui::Box& root, const char16_t* name) {
        return static_cast<QAbstractButton*>(root.find(name)->widget());
    }

    // Members are built in declaration order, so this line runs before `owner_` creates its
    // widget.
    QApplication& app_ = ui_test::app();  // before any widget
    QWidget owner_;
    // Stands for `owner_` as the parent box given to the loader, which is how the dialog's window
    // ends up parented to `owner_`.
    ui::FakeBox owner_box_{&owner_};
};

TEST_F(ui_widgets, OkClosesWithOneAndTheFieldsStayReadable) {
    const std::unique_ptr<GatedDialog> dialog = load_form();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->widget()->parentWidget(), &owner_) << "owned by the parent's window";
    bool owner_disabled_while_running = false;
    // The lambda runs while the dialog is up modally; the returned value is the dialog's result, 1
    // after a validated OK.
    const int result = ui_test::run_modal_with(*dialog, [&] {
        owner_disabled_while_running = !owner_.isEnabled();
        static_cast<QPlainTextEdit*>(dialog->find(u"log")->widget())
            ->setPlainText("第一行\n第二行");
        static_cast<QLineEdit*>(dialog->find(u"field")->widget())->setText("字段");
        button(*dialog, u"ok")->click();
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(dialog->validations, 1);
    EXPECT_TRUE(owner_disabled_while_running);
    EXPECT_TRUE(owner_.isEnabled()) << "the owner is enabled again";
    // The window is gone after closing, yet the next lines still read the edited text through the
    // boxes.
    EXPECT_FALSE(dialog->has_window());
    EXPECT_EQ(dialog->find(u"log")->text(), "第一行\n第二行") << "read after the dialog closed";
    EXPECT_EQ(dialog->find(u"field")->text(), "字段");
}

TEST_F(ui_widgets, RefusedValidationKeepsTheDialogOpenAndTheCloseBoxGivesZero) {
    const std::unique_ptr<GatedDialog> dialog = load_form();
    ASSERT_TRUE(dialog);
    dialog->valid = false;
    bool open_after_ok = false;
    const int result = ui_test::run_modal_with(*dialog, [&] {
        button(*dialog, u"ok")->click();
        // A zero-delay timer runs only after events already queued by the click have been handled.
        QTimer::singleShot(0, [&] {  // the close request of OK would have arrived by now
            open_after_ok = dialog->has_window() && dialog->widget()->isVisible();
            dialog->widget()->close();  // the caption's close box
        });
    });
    EXPECT_TRUE(open_after_ok);
    EXPECT_EQ(dialog->validations, 1);
    // The close box gives 0 even though OK was pressed first, since the refused validation did not
    // end the dialog.
    EXPECT_EQ(result, 0);
}

TEST_F(ui_widgets, CancelClosesWithZeroWithoutValidating) {
    const std::unique_ptr<GatedDialog> dialog = load_form();
    ASSERT_TRUE(dialog);
    dialog->valid = false;  // a refusing check must not hold the way out
    // Cancel must not be the default button, so Enter does not trigger it.
    EXPECT_FALSE(static_cast<QPushButton*>(dialog->find(u"cancel")->widget())->isDefault());
    const int result =
        ui_test::run_modal_with(*dialog, [&] { button(*dialog, u"cancel")->click(); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(dialog->validations, 0);
    EXPECT_FALSE(dialog->has_window());
}

TEST_F(ui_widgets, CanCloseMayRefuseTheCloseBox) {
    const std::unique_ptr<GatedDialog> dialog = load_form();
    ASSERT_TRUE(dialog);
    dialog->closable = false;
    bool open_after_refusal = false;
    const int result = ui_test::run_modal_with(*dialog, [&] {
        // The first close is refused while `closable` is false; the second, after allowing it,
        // ends the run with 0.
        dialog->widget()->close();
        open_after_refusal = dialog->has_window() && dialog->widget()->isVisible();
        dialog->closable = true;
        dialog->widget()->close();
    });
    EXPECT_TRUE(open_after_refusal);
    EXPECT_EQ(result, 0);
}

// r1 to r3 share group "g"; "other" is alone in "h" and stays checked throughout, showing groups
// do not affect each other.
TEST_F(ui_widgets, RadiosOfOneGroupExcludeEachOther) {
    std::unique_ptr<ui::Box> root = ui::load_layout_xml(R"(
        <Dialog><LinearLayout>
          <Radio name="r1" group="g" checked="1" text="一"/>
          <Radio name="r2" group="g" text="二"/>
          <Radio name="r3" group="g" text="三"/>
          <Radio name="other" group="h" checked="1" text="四"/>
        </LinearLayout></Dialog>)",
                                                        nullptr);
    ASSERT_TRUE(root);
    auto radio = [&](const char16_t* name) { return dynamic_cast<ui::Radio*>(root->find(name)); };
    int clicks = 0;
    radio(u"r2")->set_click([&] { ++clicks; });
    const auto states = [&] {
        std::vector<bool> flags;
        for (const char16_t* name : {u"r1", u"r2", u"r3", u"other"}) {
            // After every step the box's own state and the Qt control's state must agree.
            EXPECT_EQ(radio(name)->checked(), radio(name)->control()->isChecked())
                << "control agrees";
            flags.push_back(radio(name)->checked());
        }
        return flags;
    };
    EXPECT_EQ(states(), (std::vector<bool>{true, false, false, true}));

    radio(u"r2")->control()->click();
    EXPECT_EQ(states(), (std::vector<bool>{false, true, false, true}));
    EXPECT_EQ(clicks, 1);

    radio(u"r2")->control()->click();  // a checked radio ignores clicks
    EXPECT_EQ(states(), (std::vector<bool>{false, true, false, true}));
    // The count stays 1, so an ignored click does not invoke the callback either.
    EXPECT_EQ(clicks, 1);
}

// Setting a new group unregisters from the old one first. A radio built under the layout finds the
// dialog through its parents and joins, and destroying it removes it from the group again.
TEST_F(ui_widgets, GroupsForgetBoxesThatMovedOrWentAway) {
    std::unique_ptr<ui::Box> root = ui::load_layout_xml(
        R"(<Dialog><LinearLayout><Radio name="r" group="a"/></LinearLayout></Dialog>)", nullptr);
    auto* dialog = dynamic_cast<ui::Dialog*>(root.get());
    ASSERT_TRUE(dialog);
    ui::Box* radio = root->find(u"r");
    radio->set_attribute(ui::attr::group, "b");
    EXPECT_TRUE(dialog->group("a").empty());
    EXPECT_EQ(dialog->group("b"), std::vector<ui::BoxBase*>{radio});

    ui::Box* layout = radio->parent();
    // The loose radio is never added as a child; only its parent link is set, and that is enough
    // for `dialog()` to find the group owner.
    std::unique_ptr<ui::Box> loose = ui::load_layout_xml(R"(<Radio group="b"/>)", layout);
    ASSERT_TRUE(loose);
    EXPECT_EQ(dialog->group("b").size(), 2u);
    loose.reset();
    EXPECT_EQ(dialog->group("b"), std::vector<ui::BoxBase*>{radio});
}

TEST_F(ui_widgets, CheckBoxTakesTheControlsNewStateBeforeCallingBack) {
    std::unique_ptr<ui::Box> root = ui::load_layout_xml(
        R"(<Dialog><LinearLayout><CheckBox name="c" text="压缩"/></LinearLayout></Dialog>)",
        nullptr);
    ASSERT_TRUE(root);
    auto* check = dynamic_cast<ui::CheckBox*>(root->find(u"c"));
    std::vector<bool> seen;
    // The callback reads `checked()` and already sees the new state: true after the first click,
    // false after the second.
    check->set_click([&] { seen.push_back(check->checked()); });
    check->control()->click();
    check->control()->click();
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST_F(ui_widgets, ContentSizesOfButtonsAndEmptyFields) {
    // Content 40x16 becomes 84x28 and 100x16 becomes 112x28, so width does not grow by a fixed
    // amount, while an empty size stays empty.
    EXPECT_EQ(ui::qt::button_content_size(QSize(40, 16)), QSize(84, 28));
    EXPECT_EQ(ui::qt::button_content_size(QSize(100, 16)), QSize(112, 28));
    EXPECT_EQ(ui::qt::button_content_size(QSize(0, 0)), QSize(0, 0));

    std::unique_ptr<ui::Box> root = ui::load_layout_xml(R"(
        <Dialog><LinearLayout><Edit name="e"/><Button name="b" text="确定"/></LinearLayout></Dialog>)",
                                                        nullptr);
    ASSERT_TRUE(root);
    ui::Box* edit = root->find(u"e");
    edit->measure(INT_MAX, INT_MAX);
    const QFontMetrics metrics = edit->widget()->fontMetrics();
    const ui::Sides& border = edit->border();
    EXPECT_GT(border.left, 0) << "the field's frame is its border";
    // Inside its border, an empty Edit is ten line heights wide and one line height plus two
    // descents tall, in the widget's font.
    EXPECT_EQ(edit->w() - border.left - border.right, 10 * metrics.height());
    EXPECT_EQ(edit->h() - border.top - border.bottom, metrics.height() + 2 * metrics.descent());

    ui::Box* ok = root->find(u"b");
    ok->measure(INT_MAX, INT_MAX);
    const QSize text = ui::qt::measure_text(ok->effective_font(), "确定", 0, 0);
    // A button measures exactly as `button_content_size` of its text measured in its effective
    // font.
    EXPECT_EQ(QSize(ok->w(), ok->h()), ui::qt::button_content_size(text));
}

TEST_F(ui_widgets, FontsComeFromTheSystemAndUnknownFamiliesFallBack) {
    std::unique_ptr<ui::Box> root = ui::load_layout_xml(
        R"(<Dialog><LinearLayout><Label name="l" text="字"/></LinearLayout></Dialog>)", nullptr);
    ASSERT_TRUE(root);
    ui::Box* label = root->find(u"l");
    const QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // With no font attributes anywhere, the effective font has the system font's point size.
    EXPECT_DOUBLE_EQ(label->effective_font().pointSizeF(), system.pointSizeF());

    label->set_font_family("No Such Family 4E4C");
    label->set_font_size(20);
    EXPECT_EQ(label->effective_font().pointSizeF(), 20);
    // `QFontInfo` gives the family actually resolved, so an unknown family must resolve the same
    // way as an empty family name at that size.
    EXPECT_EQ(QFontInfo(label->effective_font()).family(),
              QFontInfo(ui::qt::make_font(QString(), 20, false)).family());
    // Fonts are stored per box and looked up toward the root, so setting them on the label leaves
    // its ancestors unchanged.
    EXPECT_EQ(root->effective_font().pointSizeF(), system.pointSizeF()) << "only the label changed";

    ui::Box* edit_parent = label->parent();
    std::unique_ptr<ui::Box> edit = ui::load_layout_xml("<Edit/>", edit_parent);
    // A newly created Edit's widget already has the system point size, with no font set on it.
    EXPECT_EQ(edit->widget()->font().pointSizeF(), system.pointSizeF()) << "windows get the font";
}

TEST_F(ui_widgets, ReadOnlyAndDisabledReachTheControls) {
    std::unique_ptr<ui::Box> root = ui::load_layout_xml(R"(
        <Dialog><LinearLayout>
          <Edit name="e" readonly="true" disabled="true"/><TextArea name="t" readonly="true"/>
          <Button name="b" disabled="maybe"/>
        </LinearLayout></Dialog>)",
                                                        nullptr);
    ASSERT_TRUE(root);
    auto* edit = dynamic_cast<ui::Edit*>(root->find(u"e"));
    EXPECT_TRUE(edit->read_only());
    EXPECT_FALSE(edit->widget()->isEnabled());
    EXPECT_TRUE(edit->disabled());
    auto* area = dynamic_cast<ui::Edit*>(root->find(u"t"));
    EXPECT_TRUE(area->multi_line());
    EXPECT_TRUE(area->read_only());
    EXPECT_FALSE(root->find(u"b")->disabled()) << "values other than true and false are ignored";
    // Setting "false" after "true" re-enables the widget, so the attribute reaches the control in
    // both directions.
    edit->set_attribute(ui::attr::disabled, "false");
    EXPECT_TRUE(edit->widget()->isEnabled());
}

}  // namespace
