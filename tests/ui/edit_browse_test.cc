// The field with a picker button, with the picker faked at its seam.
#include "ui/edit_browse.h"

#include <gtest/gtest.h>

#include <QAbstractButton>

#include "tests/ui/test_app.h"
#include "ui/attribute.h"
#include "ui/buttons.h"
#include "ui/dialog.h"
#include "ui/edit.h"
#include "ui/layout_loader.h"

namespace {

// One call of the faked picker; owner_enabled is read during the call, which is how the tests see
// that the owning window is disabled only while the picker is open.
struct PickerCall {
    ui::PickMode mode;
    QString initial;
    QWidget* owner;
    bool owner_enabled;
};

// Each test loads its own dialog through load, and the fake picker answers with answer_, where
// nullopt plays a cancelled picker.
class ui_edit_browse : public ::testing::Test {
  protected:
    void SetUp() override { ui_test::app(); }

    // The attributes are spliced into the EditBrowse tag, so the field always starts with the text
    // /start/文件. browse_ points into the returned tree and is valid only while the caller holds
    // it; it stays null when loading fails or p is not an EditBrowse, and then no picker is set.
    std::unique_ptr<ui::Box> load(const QString& attributes) {
        const QString xml = "<Dialog><LinearLayout><EditBrowse name=\"p\" " + attributes +
                            ">/start/文件</EditBrowse></LinearLayout></Dialog>";
        std::unique_ptr<ui::Box> root = ui::load_layout_xml(xml.toUtf8(), nullptr);
        browse_ = root ? dynamic_cast<ui::EditBrowse*>(root->find(u"p")) : nullptr;
        if (browse_)
            browse_->set_picker([this](ui::PickMode mode, const QString& initial, QWidget* owner) {
                // A null owner is recorded as not enabled.
                calls_.push_back({mode, initial, owner, owner && owner->isEnabled()});
                return answer_;
            });
        return root;
    }

    void click_button() { browse_->button()->control()->click(); }

    ui::EditBrowse* browse_ = nullptr;
    std::vector<PickerCall> calls_;
    std::optional<QString> answer_;
};

// An element with no mode opens a file, and an unknown attribute beside mode changes nothing.
TEST_F(ui_edit_browse, EachModeOpensItsPickerAtTheFieldText) {
    const struct {
        const char* attribute;
        ui::PickMode mode;
    } cases[] = {
        {"", ui::PickMode::open_file},
        {"mode=\"open_file\"", ui::PickMode::open_file},
        {"mode=\"save_file\"", ui::PickMode::save_file},
        {"mode=\"folder\"", ui::PickMode::folder},
        {"mode=\"folder_file\"", ui::PickMode::folder_file},
        {"mode=\"folder\" mode2=\"x\"", ui::PickMode::folder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attribute);
        // The fixture lives across the loop, so the recorded calls and the answer are reset for
        // each case.
        calls_.clear();
        answer_ = QStringLiteral("/chosen/路径");
        const std::unique_ptr<ui::Box> root = load(QString::fromUtf8(c.attribute));
        ASSERT_TRUE(browse_);
        click_button();
        ASSERT_EQ(calls_.size(), 1u);
        EXPECT_EQ(calls_[0].mode, c.mode);
        EXPECT_EQ(calls_[0].initial, "/start/文件");
        EXPECT_EQ(calls_[0].owner, root->widget()) << "the dialog's window owns the picker";
        EXPECT_FALSE(calls_[0].owner_enabled) << "and is disabled while it is open";
        // Once the picker has returned, the window is enabled again.
        EXPECT_TRUE(root->widget()->isEnabled());
        EXPECT_EQ(browse_->text(), "/chosen/路径");
        EXPECT_EQ(browse_->field()->widget()->property("text").toString(), "/chosen/路径");
    }
}

TEST_F(ui_edit_browse, CancellingKeepsTheText) {
    const std::unique_ptr<ui::Box> root = load("mode=\"save_file\"");
    ASSERT_TRUE(browse_);
    answer_ = std::nullopt;
    click_button();
    EXPECT_EQ(calls_.size(), 1u);
    EXPECT_EQ(browse_->text(), "/start/文件");
}

// Disabling the EditBrowse disables both of its parts; the width of 400 then checks how the field
// and the button share one row.
TEST_F(ui_edit_browse, LaysOutFieldAndButtonAndDisablesBoth) {
    const std::unique_ptr<ui::Box> root = load("disabled=\"true\"");
    ASSERT_TRUE(browse_);
    EXPECT_FALSE(browse_->field()->widget()->isEnabled());
    EXPECT_FALSE(browse_->button()->widget()->isEnabled());
    EXPECT_EQ(browse_->button()->text(), "选择...");

    browse_->set_attribute(ui::attr::width, "400");
    static_cast<ui::Dialog&>(*root).layout_window();
    const ui::Box* field = browse_->field();
    const ui::Box* button = browse_->button();
    EXPECT_EQ(field->x(), 0);
    EXPECT_EQ(button->x(), field->w() + 5) << "five pixels between field and button";
    EXPECT_EQ(button->x() + button->w(), 400) << "the field takes the free width";
    EXPECT_EQ(field->widget()->geometry(), field->rect_in_window());
}

}  // namespace
