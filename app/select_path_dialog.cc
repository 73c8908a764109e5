/*
 * Implements the path dialog and the restore-folder prompt built on it. The dialog holds only a
 * text field: browse fills it from picker, and path reads it back trimmed. select_restore_path
 * runs the dialog in folder mode and treats a blank field like Cancel.
 */
#include "app/select_path_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

SelectPathDialog::SelectPathDialog(const QString& prompt, const QString& initial, bool folder,
                                   QWidget* parent)
    : QDialog(parent), field_(new QLineEdit(initial, this)), folder_(folder) {
    setWindowTitle(tr("Choose a path"));
    field_->setMinimumWidth(420);
    auto* browse_button = new QPushButton(tr("Browse..."), this);
    connect(browse_button, &QPushButton::clicked, this, &SelectPathDialog::browse);
    auto* row = new QHBoxLayout;
    row->addWidget(field_, 1);
    row->addWidget(browse_button);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(prompt, this));
    layout->addLayout(row);
    layout->addSpacing(8);
    layout->addWidget(buttons);
}

QString SelectPathDialog::path() const {
    // Whitespace-only input reads as empty, which select_restore_path turns into nullopt.
    return field_->text().trimmed();
}

void SelectPathDialog::set_path(const QString& path) {
    field_->setText(path);
}

void SelectPathDialog::browse() {
    // Uses a save-file picker when not in folder mode. The current text is passed as the starting
    // point, and a cancelled picker (nullopt) keeps the field as it is.
    const auto mode = folder_ ? ui::PickMode::folder : ui::PickMode::save_file;
    if (const std::optional<QString> chosen = picker(mode, field_->text(), this))
        field_->setText(*chosen);
}

std::optional<QString> select_restore_path(const QString& initial_folder, QWidget* parent) {
    SelectPathDialog dialog(SelectPathDialog::tr("Choose the folder to restore it into:"),
                            initial_folder, true, parent);
    if (dialog.exec() != QDialog::Accepted || dialog.path().isEmpty()) return std::nullopt;
    return dialog.path();
}

}  // namespace app
