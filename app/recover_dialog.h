// The restore dialog (layout "layouts/recover_dialog.xml", program class
// "Recover"): the stored versions of one source path, newest time texts as
// the repository lists them, each with its relative day and note; choosing
// one enables the folder the version is restored into, under its own name
// (the folder it came from is proposed).
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "src/content/backup_info.h"
#include "src/task/recover_task.h"
#include "ui/dialog.h"

class QWidget;

namespace ui {
class EditBrowse;
class ListBox;
}  // namespace ui

namespace app {

class Recover : public ui::Dialog {
  public:
    Recover();

    void on_loaded() override;
    bool validate() override;

    // Lists the versions of `source_path` from the default repository and
    // proposes the folder it lies in as the target.
    void list_versions(const QString& source_path);
    // A choice in the list (also what a click does).
    void select(int index);

    const std::vector<backup::BackupInfo>& versions() const { return versions_; }
    ui::ListBox* history() const { return history_; }
    ui::EditBrowse* target() const { return path_; }
    // Valid after validate() agreed: the chosen version and where it goes.
    const backup::Node& chosen() const { return chosen_; }
    const QString& destination() const { return destination_; }

    std::function<void(const QString& text)> inform;

  private:
    void add_item(const backup::BackupInfo& version);

    ui::ListBox* history_ = nullptr;
    ui::EditBrowse* path_ = nullptr;
    std::vector<backup::BackupInfo> versions_;
    QString source_path_;
    backup::Node chosen_;
    QString destination_;
};

// Runs the dialog for `source_path`; the restore task when it ended with OK.
std::unique_ptr<backup::RecoverTask> run_restore_dialog(QWidget* parent,
                                                        const QString& source_path);

}  // namespace app
