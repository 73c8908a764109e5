// A layout dialog of the program, owned by a window of the program: the
// dialog and the box that stands for its owner, which must outlive it. The
// texts are in the reader's language once loaded.
#pragma once

#include <QStringView>
#include <memory>

#include "ui/dialog.h"
#include "ui/fake_box.h"

class QWidget;

namespace app {

struct LayoutDialog {
    std::unique_ptr<ui::FakeBox> owner;  // declared first: outlives the dialog
    std::unique_ptr<ui::Dialog> dialog;

    explicit operator bool() const { return dialog != nullptr; }
    // The dialog as its program class, or null.
    template <class T>
    T* as() const {
        return dynamic_cast<T*>(dialog.get());
    }
};

// Loads "layouts/..." owned by `parent` (may be null) and translates its texts.
LayoutDialog load_layout_dialog(QStringView resource_name, QWidget* parent);

// Where typing goes once the dialog shows: the box's window (the field of a
// path box).
void focus_on_show(ui::Box* box);

}  // namespace app
