#include "ui/path_picker.h"

#include <QFileDialog>
#include <QFileInfo>

namespace ui::qt {
namespace {

// With accept_any, accepts the selected entry whatever it is (a folder is not
// entered), so that a file and a folder can both be chosen.
class PickerDialog final : public QFileDialog {
  public:
    using QFileDialog::QFileDialog;
    void set_accept_any(bool accept_any) { accept_any_ = accept_any; }

    void accept() override {
        const QStringList chosen = selectedFiles();
        if (accept_any_ && !chosen.isEmpty() && QFileInfo::exists(chosen.first()))
            return QDialog::accept();
        QFileDialog::accept();
    }

  private:
    bool accept_any_ = false;
};

// The folder part of the initial path starts the picker, the file-name part is proposed.
void start_at(QFileDialog& dialog, const QString& initial, bool propose_name) {
    if (initial.isEmpty()) return;
    const QFileInfo info(initial);
    if (info.isDir() && !propose_name) {
        dialog.setDirectory(info.absoluteFilePath());
        return;
    }
    if (info.absoluteDir().exists()) dialog.setDirectory(info.absolutePath());
    dialog.selectFile(info.fileName());
}

}  // namespace

std::optional<QString> pick_path(PickMode mode, const QString& initial, QWidget* owner) {
    PickerDialog dialog(owner);
    dialog.setEnabled(true);  // the owner is disabled while the picker is open
    switch (mode) {
        case PickMode::open_file:
            dialog.setAcceptMode(QFileDialog::AcceptOpen);
            dialog.setFileMode(QFileDialog::ExistingFile);
            start_at(dialog, initial, true);
            break;
        case PickMode::save_file:
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setFileMode(QFileDialog::AnyFile);
            start_at(dialog, initial, true);
            break;
        case PickMode::folder:
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly);
            start_at(dialog, initial, false);
            break;
        case PickMode::folder_file:
            dialog.setAcceptMode(QFileDialog::AcceptOpen);
            dialog.setFileMode(QFileDialog::AnyFile);
            dialog.setOption(QFileDialog::DontUseNativeDialog);  // accept() must be ours
            dialog.set_accept_any(true);
            start_at(dialog, initial, false);
            break;
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first();
}

}  // namespace ui::qt
