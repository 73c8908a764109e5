/*
 * Loads a layout dialog under an owner box made from the parent widget, translates its texts, and
 * picks where typing goes once a dialog shows.
 */
#include "app/layout_dialog.h"

#include "app/layout_texts.h"
#include "ui/edit.h"
#include "ui/edit_browse.h"
#include "ui/layout_loader.h"

namespace app {

LayoutDialog load_layout_dialog(QStringView resource_name, QWidget* parent) {
    LayoutDialog loaded;
    // With a null parent the owner stays null and the dialog loads with no owner box.
    if (parent) loaded.owner = std::make_unique<ui::FakeBox>(parent);
    loaded.dialog = ui::load_dialog(resource_name, loaded.owner.get());
    if (loaded.dialog) translate_layout(*loaded.dialog);
    return loaded;
}

void focus_on_show(ui::Box* box) {
    // A path box gives focus to its text field.
    if (auto* path = dynamic_cast<ui::EditBrowse*>(box)) box = path->field();
    if (box && box->widget()) box->widget()->setFocus();
}

}  // namespace app
