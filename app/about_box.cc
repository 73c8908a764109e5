#include "app/about_box.h"

#include "src/update/update_descriptor.h"
#include "ui/box.h"

namespace app {

LayoutDialog load_about_box(QWidget* owner, const QString& version) {
    LayoutDialog about = load_layout_dialog(u"layouts/about.xml", owner);
    if (!about) return about;
    // The layout's "Stowbox " ends in a blank an XML reader may or may not
    // keep; the line reads "Stowbox 1.2.3" either way.
    if (ui::Box* line = about.dialog->find(u"version"))
        line->set_text(line->text().trimmed() + QLatin1Char(' ') + version);
    return about;
}

void run_about_box(QWidget* owner) {
    const LayoutDialog about =
        load_about_box(owner, QString::fromStdString(backup::own_version_text()));
    if (about) about.dialog->run_modal();
}

}  // namespace app
