// The folder one stored entry is restored into (it lands there under its
// own name): a prompt, a path field proposed from where the entry came
// from, and a picker for a folder.
#pragma once

#include <QDialog>
#include <optional>

#include "ui/path_picker.h"

class QLineEdit;

namespace app {

class SelectPathDialog : public QDialog {
    Q_OBJECT

  public:
    SelectPathDialog(const QString& prompt, const QString& initial, bool folder, QWidget* parent);

    QString path() const;
    void set_path(const QString& path);
    // The picker behind the browse button; the system's unless a test puts another in place.
    ui::PathPicker picker = ui::qt::pick_path;

  private:
    void browse();

    QLineEdit* field_;
    bool folder_;
};

// Runs the dialog; the edited folder when it ended with OK.
std::optional<QString> select_restore_path(const QString& initial_folder, QWidget* parent);

}  // namespace app
