// Building box trees from layout documents and resources.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTreeWidget>
#include <pugixml.hpp>

#include "tests/ui/test_app.h"
#include "ui/class_registry.h"
#include "ui/dialog.h"
#include "ui/image.h"
#include "ui/layout_loader.h"
#include "ui/table_box.h"

namespace {

// Records what the loader hands to a box.
class Probe : public ui::Box {
  public:
    // Records each attribute name in arrival order and then passes it to the base, so `name` and
    // `text` still take effect; that is why the box can be found as "probe" and its text read
    // back.
    void set_attribute_by_name(QStringView name, const QString& value) override {
        names.push_back(name.toString());
        ui::Box::set_attribute_by_name(name, value);
    }
    // Does not call the base; it stores the property element's name with its `kind` value, so the
    // first Probe should hold "Probe.Extra/k".
    void add_property(QStringView name, const pugi::xml_node& element) override {
        properties.push_back(name.toString() + "/" + element.attribute("kind").value());
    }
    QStringList names;
    QStringList properties;
};

class ProgramDialog : public ui::Dialog {
  public:
    // `find` searches the tree under the dialog, so this is true only if the probe child was
    // already attached when `on_loaded` ran.
    void on_loaded() override { probe_seen = find(u"probe") != nullptr; }
    bool probe_seen = false;
};

// Namespace-scope registrations exist before any test runs, so the loader can build these classes
// from their names.
const ui::ClassRegistration kProbe("Probe", ui::make_box<Probe>);
const ui::ClassRegistration kProgramDialog("ProgramDialog", ui::make_box<ProgramDialog>);

class ui_loader : public ::testing::Test {
  protected:
    // A QApplication must exist before any widget is created.
    void SetUp() override { ui_test::app(); }
};

TEST_F(ui_loader, BuildsTheTreeAsTheDocumentSays) {
    // Per the expectations below, the mixed text "a", "b" and "c" around the child elements joins
    // to "abc". Entities and CDATA decode into the label's text. The `<Unknown>` element and its
    // `inner` Label vanish together.
    const std::unique_ptr<ui::Box> root = ui::load_layout_xml(R"(
        <Dialog name="root" ui_class="ProgramDialog" text="标题" ui_note="reserved">
          <LinearLayout>
            <Probe name="probe" ui_hidden="x" zzz="1" text="a"><Probe.Extra kind="k"/>b<Unknown
              name="lost"><Label name="inner"/></Unknown>c</Probe>
            <Label name="mixed">你好<Nope/>世界 &amp; <![CDATA[<更多>]]></Label>
            <TableBox name="table">
              <TableBox.Column name="路径" width="510"/><TableBox.Column name="修改日期" width="200"/>
            </TableBox>
          </LinearLayout>
        </Dialog>)",
                                                              nullptr);
    ASSERT_TRUE(root);
    auto* dialog = dynamic_cast<ProgramDialog*>(root.get());
    ASSERT_TRUE(dialog) << "ui_class selects the program class";
    EXPECT_TRUE(dialog->probe_seen) << "on_loaded runs after the children are in";
    EXPECT_EQ(dialog->text(), "标题");
    EXPECT_EQ(dialog->widget()->windowTitle(), "标题");

    auto* probe = dynamic_cast<Probe*>(root->find(u"probe"));
    ASSERT_TRUE(probe);
    // `zzz` still reaches `set_attribute_by_name` although the attribute table does not know it,
    // while `ui_hidden` and `ui_note` are filtered out earlier.
    EXPECT_EQ(probe->names, QStringList({"name", "zzz", "text"}))
        << "ui_ attributes are never seen";
    EXPECT_EQ(probe->properties, QStringList({"Probe.Extra/k"}));
    EXPECT_EQ(probe->text(), "abc") << "text nodes append to the text attribute";
    EXPECT_EQ(root->find(u"lost"), nullptr) << "unregistered elements are dropped";
    EXPECT_EQ(root->find(u"inner"), nullptr) << "with everything inside them";
    EXPECT_EQ(root->find(u"mixed")->text(), "你好世界 & <更多>");

    auto* table = dynamic_cast<ui::TableBox*>(root->find(u"table"));
    ASSERT_TRUE(table);
    EXPECT_EQ(table->columns(), QStringList({"路径", "修改日期"}));
    EXPECT_EQ(table->tree()->headerItem()->text(1), "修改日期");
    // The first column's `width="510"` becomes the pixel size of header section 0.
    EXPECT_EQ(table->tree()->header()->sectionSize(0), 510);
    EXPECT_EQ(root->find(u"nobody"), nullptr);
}

TEST_F(ui_loader, FailsWithNothingForBadDocumentsAndUnknownRoots) {
    // A document that does not parse, an empty one, a root element with no registered class and an
    // unregistered `ui_class` all give null rather than a partial tree.
    EXPECT_EQ(ui::load_layout_xml("<Dialog><Label>", nullptr), nullptr);
    EXPECT_EQ(ui::load_layout_xml("", nullptr), nullptr);
    EXPECT_EQ(ui::load_layout_xml("<Nothing><Label/></Nothing>", nullptr), nullptr);
    EXPECT_EQ(ui::load_layout_xml(R"(<Dialog ui_class="NoSuchClass"/>)", nullptr), nullptr);
}

TEST_F(ui_loader, FindsResourcesWithoutRegardToCase) {
    const std::unique_ptr<ui::Dialog> dialog =
        ui::load_dialog(u"LAYOUTS/Sample_Dialog.XML", nullptr);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->find(u"caption")->text(), "示例对话框");
    auto* picture = dynamic_cast<ui::Image*>(dialog->find(u"picture"));
    ASSERT_TRUE(picture);
    // The resource name is in upper case while the file is not, yet both layout and picture are
    // found.
    EXPECT_EQ(picture->picture().size(), QSize(48, 48)) << "src names sample.png in other case";
    picture->measure(INT_MAX, INT_MAX);
    EXPECT_EQ(QSize(picture->w(), picture->h()), QSize(48, 48));

    // `load_layout` takes any registered root, and `load_dialog` gives null for the same file.
    EXPECT_EQ(ui::load_layout(u"layouts/missing.xml", nullptr), nullptr);
    EXPECT_TRUE(ui::load_layout(u"layouts/plain_layout.xml", nullptr));
    EXPECT_EQ(ui::load_dialog(u"layouts/plain_layout.xml", nullptr), nullptr)
        << "the dialog variant refuses other roots";
}

// A picture that cannot be found still yields an Image box, and it measures to 0 by 0.
TEST_F(ui_loader, MissingPictureLeavesAnEmptyImage) {
    const std::unique_ptr<ui::Box> image =
        ui::load_layout_xml(R"(<Image src="nothing.png"/>)", nullptr);
    ASSERT_TRUE(image);
    image->measure(INT_MAX, INT_MAX);
    EXPECT_EQ(QSize(image->w(), image->h()), QSize(0, 0));
}

}  // namespace
