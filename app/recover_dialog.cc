/*
 * Backs the layout-built restore dialog. on_loaded finds the version list and the target field,
 * list_versions fills the list from the repository in versions_ order, select enables the target
 * once a version is picked, and validate stores the chosen version's root and the destination.
 * run_restore_dialog chains these and turns an accepted dialog into a RecoverTask.
 */
#include "app/recover_dialog.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "app/layout_dialog.h"
#include "app/restore_target.h"
#include "rtl/tstring.h"
#include "src/browse/browse.h"
#include "src/browse/relative_day.h"
#include "src/config/installation_identity.h"
#include "src/repository/repository.h"
#include "ui/class_registry.h"
#include "ui/edit_browse.h"
#include "ui/layout_loader.h"
#include "ui/list_box.h"

namespace app {
namespace {

// Registered during static initialisation, so a layout naming the class "Recover" creates this
// type.
const ui::ClassRegistration registration("Recover", ui::make_box<Recover>);

}  // namespace

Recover::Recover() {
    inform = [this](const QString& text) {
        // Parented to the dialog's widget so the message stays in front of it.
        QMessageBox box(QMessageBox::NoIcon, {}, text, QMessageBox::Ok, widget());
        box.exec();
    };
}

void Recover::on_loaded() {
    // A missing or differently typed child leaves the pointer null; every later use checks it.
    history_ = dynamic_cast<ui::ListBox*>(find(u"history"));
    path_ = dynamic_cast<ui::EditBrowse*>(find(u"path"));
    if (history_) history_->set_on_select_change([this](int index) { select(index); });
}

void Recover::list_versions(const QString& source_path) {
    source_path_ = source_path;
    if (path_) path_->set_text(proposed_restore_folder(source_path));
    versions_.clear();
    // A repository that fails to open or to list is logged and leaves the list empty; the dialog
    // still opens.
    try {
        const backup::RepoPtr repo = backup::open_repository("", true);
        versions_ = backup::versions_of(*repo, backup::installation_identity().machine,
                                        rtl::U8String(source_path.toStdString()));
    } catch (const std::exception& e) {
        qWarning("restore: the versions of %s could not be listed: %s", qUtf8Printable(source_path),
                 e.what());
    }
    for (const backup::BackupInfo& version : versions_) add_item(version);
}

void Recover::add_item(const backup::BackupInfo& version) {
    if (!history_) return;
    // Each version gets a row built from its own layout, appended in versions_ order so the list
    // index is the versions_ index.
    std::unique_ptr<ui::Box> item = ui::load_layout(u"layouts/log_item.xml", history_);
    if (!item) return;
    const std::string time(version.time.view());
    if (ui::Box* label = item->find(u"time"))
        label->set_text(QString::fromStdString(time + backup::relative_day_suffix(time)));
    if (ui::Box* label = item->find(u"log"))
        label->set_text(QString::fromUtf8(version.log.view().data(),
                                          static_cast<qsizetype>(version.log.view().size())));
    history_->add_child(std::move(item));
}

void Recover::select(int index) {
    // Out-of-range indexes, such as a cleared selection, change nothing.
    if (!path_ || index < 0 || index >= static_cast<int>(versions_.size())) return;
    path_->set_mode(ui::PickMode::folder);  // a file or a folder goes into it by name
    if (path_->disabled()) path_->set_disabled(false);
}

bool Recover::validate() {
    const int index = history_ ? history_->selected() : -1;
    // Both checks tell the user what is missing and keep the dialog open.
    if (index < 0 || index >= static_cast<int>(versions_.size())) {
        inform(QCoreApplication::translate("RecoverDialog", "No version to restore was chosen"));
        return false;
    }
    if (!path_ || path_->text().trimmed().isEmpty()) {
        inform(QCoreApplication::translate("RecoverDialog", "No folder to restore to was chosen"));
        return false;
    }
    // Rows match versions_ one to one, so the selected row picks the version whose root is
    // restored.
    chosen_ = versions_[static_cast<size_t>(index)].root;
    destination_ = restore_destination(path_->text().trimmed(), source_path_);
    return true;
}

std::unique_ptr<backup::RecoverTask> run_restore_dialog(QWidget* parent,
                                                        const QString& source_path) {
    const LayoutDialog loaded = load_layout_dialog(u"layouts/recover_dialog.xml", parent);
    auto* dialog = loaded.as<Recover>();
    if (!dialog) return nullptr;
    dialog->list_versions(source_path);
    // Anything but 1 from run_modal counts as cancel, and no task is built.
    if (dialog->run_modal() != 1) return nullptr;
    // Built while `loaded` still holds the dialog, so destination() and chosen() are read before
    // it goes.
    return std::make_unique<backup::RecoverTask>(dialog->destination().toStdString(),
                                                 dialog->chosen());
}

}  // namespace app
