#include "app/repo_new_dialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core_text.h"
#include "app/wait_dialog.h"
#include "src/platform/report.h"
#include "src/repository/repo_folder.h"
#include "src/repository/repository.h"

namespace app {

RepoNewDialog::RepoNewDialog(QWidget* parent, Purpose purpose)
    : QDialog(parent),
      purpose_(purpose),
      folder_(new QLineEdit(propose_repo_folder(), this)),
      use_mail_(new QCheckBox(tr("Also keep the backups in my mailbox"), this)),
      address_(new QLineEdit(this)),
      password_(new QLineEdit(this)) {
    setWindowTitle(tr("New repository"));
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    browse->setFixedWidth(32);
    connect(browse, &QPushButton::clicked, this, &RepoNewDialog::pick_folder);
    auto* folder_row = new QHBoxLayout;
    folder_row->addWidget(folder_, 1);
    folder_row->addWidget(browse);
    folder_->setMinimumWidth(360);

    password_->setEchoMode(QLineEdit::Password);
    auto* address_label = new QLabel(tr("Mailbox:"), this);
    auto* password_label = new QLabel(tr("Password:"), this);
    // The mailbox's fields and their labels go grey with the box unchecked.
    for (QWidget* part : std::initializer_list<QWidget*>{address_, password_, address_label,
                                                          password_label}) {
        part->setEnabled(false);
        connect(use_mail_, &QCheckBox::toggled, part, &QWidget::setEnabled);
    }
    auto* mail_form = new QFormLayout;
    mail_form->addRow(address_label, address_);
    mail_form->addRow(password_label, password_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &RepoNewDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &RepoNewDialog::reject);

    auto* layout = new QVBoxLayout(this);
    if (purpose_ == Purpose::change) {
        setWindowTitle(tr("Use another repository"));
        folder_->clear();
        auto* note = new QLabel(tr("The current repository is not moved: its backups stay in %1.\n"
                                   "Stowbox uses the folder chosen here from its next start; an "
                                   "empty or new folder becomes a new repository.")
                                    .arg(app::qt_text(backup::default_folder())),
                                this);
        note->setWordWrap(true);
        layout->addWidget(note);
        layout->addSpacing(8);
    }
    layout->addWidget(new QLabel(tr("Choose the local folder the backups are kept in"), this));
    layout->addLayout(folder_row);
    layout->addSpacing(8);
    layout->addWidget(use_mail_);
    layout->addLayout(mail_form);
    layout->addWidget(buttons);
}

void RepoNewDialog::pick_folder() {
    const QString chosen =
        QFileDialog::getExistingDirectory(this, tr("Choose a folder"), folder_->text());
    if (!chosen.isEmpty()) folder_->setText(chosen);
}

bool RepoNewDialog::show_failure(const CheckResult& check) {
    if (check.ok()) return false;
    QMessageBox box(check.icon, windowTitle(), check.message, QMessageBox::Ok, this);
    box.exec();
    return true;
}

void RepoNewDialog::accept() {
    const QString folder = folder_->text();
    if (show_failure(check_repo_folder(folder))) return;
    const QString local = app::qt_text(backup::file_locator(folder.toStdString()));
    QString mail;
    if (use_mail_->isChecked()) {
        const MailProvider provider = MailProvider::configured();
        if (show_failure(check_mailbox(address_->text(), password_->text(), provider))) return;
        mail = mailbox_locator(address_->text(), password_->text(), provider);
    }

    QString error = tr("An unknown error occurred; the repository was not created");
    WaitDialog::run(
        tr("Creating the repository - %1").arg(local),
        [&] {
            try {
                backup::open_repository(app::core_text(local), false, backup::FolderUse::create);
                error.clear();
            } catch (const backup::RepoRefused& refused) {
                // Why the folder may not hold a repository helps the user.
                error += QLatin1Char('\n') + QString::fromStdString(refused.what());
            } catch (const std::exception& e) {
                backup::report_bug(__FILE__, __LINE__, e.what());
            }
        },
        this);
    if (show_failure({error, QMessageBox::Critical})) return;
    if (!mail.isEmpty())
        // The mailbox is kept with the settings; mirroring into it comes later.
        QMessageBox::information(this, windowTitle(),
                                 tr("The mailbox is stored, but keeping backups in a mailbox is "
                                    "not yet available in this version."));
    local_locator_ = local;
    mail_locator_ = mail;
    QDialog::accept();
}

void RepoNewDialog::reject() {
    if (purpose_ == Purpose::change) return QDialog::reject();  // the current one stays
    const auto answer = QMessageBox::question(
        this, tr("Warning"),
        tr("Without a repository the program cannot run.\nDo you really want to quit?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes) QDialog::reject();
}

}  // namespace app
