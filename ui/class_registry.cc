#include "ui/class_registry.h"

#include <QLatin1StringView>

#include "ui/buttons.h"
#include "ui/dialog.h"
#include "ui/edit.h"
#include "ui/edit_browse.h"
#include "ui/image.h"
#include "ui/label.h"
#include "ui/linear_layout.h"
#include "ui/list_box.h"
#include "ui/table_box.h"

namespace ui {
namespace {

// Constant-initialised, so registrations of any translation unit find it ready.
constinit const ClassEntry* registry_head = nullptr;

// The toolkit's own classes; they live here so that looking a class up links them in.
const ClassRegistration kDialog("Dialog", make_box<Dialog>);
const ClassRegistration kLinearLayout("LinearLayout", make_box<LinearLayout>);
const ClassRegistration kListBox("ListBox", make_box<ListBox>);
const ClassRegistration kLabel("Label", make_box<Label>);
const ClassRegistration kButton("Button", make_box<Button>);
const ClassRegistration kCheckBox("CheckBox", make_box<CheckBox>);
const ClassRegistration kRadio("Radio", make_box<Radio>);
const ClassRegistration kEdit("Edit", make_box<Edit>);
const ClassRegistration kTextArea("TextArea", make_box<Edit>);  // multi-line by its element name
const ClassRegistration kEditBrowse("EditBrowse", make_box<EditBrowse>);
const ClassRegistration kTableBox("TableBox", make_box<TableBox>);
const ClassRegistration kImage("Image", make_box<Image>);

}  // namespace

ClassRegistration::ClassRegistration(const char* name, BoxFactory factory)
    : entry_{name, factory, registry_head} {
    registry_head = &entry_;
}

BoxFactory find_class(QStringView name) {
    for (const ClassEntry* entry = registry_head; entry; entry = entry->next)
        if (name == QLatin1StringView(entry->name)) return entry->factory;
    return nullptr;
}

}  // namespace ui
