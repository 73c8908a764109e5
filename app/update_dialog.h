// The update offer: the running and the offered version, the change log,
// and "Update" (accepted) or "Later" (rejected, as is the close box).
#pragma once

#include <QDialog>

#include "src/update/update_descriptor.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace app {

class UpdateDialog : public QDialog {
    Q_OBJECT

  public:
    UpdateDialog(const backup::UpdateDescriptor& descriptor, const QString& own_version,
                 QWidget* parent = nullptr);

    QLabel* own_version() const { return own_version_; }
    QLabel* offered_version() const { return offered_version_; }
    QPlainTextEdit* change_log() const { return change_log_; }
    QPushButton* update_button() const { return update_; }
    QPushButton* later_button() const { return later_; }

  private:
    QLabel* own_version_;
    QLabel* offered_version_;
    QPlainTextEdit* change_log_;
    QPushButton* update_;
    QPushButton* later_;
};

}  // namespace app
