/*
 * Builds the update offer from the descriptor's version and change log beside the running version.
 * Update and Later take the button box's accept and reject roles, which are wired to accept() and
 * reject(), so exec() returns Accepted or Rejected.
 */
#include "app/update_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

UpdateDialog::UpdateDialog(const backup::UpdateDescriptor& descriptor, const QString& own_version,
                           QWidget* parent)
    : QDialog(parent),
      own_version_(new QLabel(own_version, this)),
      offered_version_(new QLabel(QString::fromStdString(descriptor.version), this)),
      change_log_(new QPlainTextEdit(QString::fromStdString(descriptor.change_log), this)),
      update_(new QPushButton(tr("Update"), this)),
      later_(new QPushButton(tr("Later"), this)) {
    setWindowTitle(tr("Update Stowbox"));
    change_log_->setReadOnly(true);
    auto* versions = new QFormLayout;
    versions->addRow(tr("Current version:"), own_version_);
    versions->addRow(tr("Latest version:"), offered_version_);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(update_, QDialogButtonBox::AcceptRole);
    buttons->addButton(later_, QDialogButtonBox::RejectRole);
    // Update is the default button, so Enter takes the offer.
    update_->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* column = new QVBoxLayout(this);
    column->addLayout(versions);
    // Stretch 1 gives the change log all the height the dialog gains when resized.
    column->addWidget(change_log_, 1);
    column->addWidget(buttons);
    resize(440, 280);
}

}  // namespace app
