// The new repository dialog, shown at start-up while no repository is set up:
// a folder (proposed, or picked) and optionally a mailbox to mirror into.
// OK checks both, creates the repository behind the wait dialog and closes;
// cancel warns that the program cannot run without a repository. Opened from
// the settings to use another repository, it says that nothing is moved and
// cancel just closes.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>

#include "app/repo_checks.h"

namespace app {

class RepoNewDialog : public QDialog {
    Q_OBJECT

  public:
    enum class Purpose { first_start, change };
    explicit RepoNewDialog(QWidget* parent = nullptr, Purpose purpose = Purpose::first_start);

    // After OK: "file:///..." and, when a mailbox was given, its locator.
    QString local_locator() const { return local_locator_; }
    QString mail_locator() const { return mail_locator_; }

    QLineEdit& folder_edit() { return *folder_; }
    QCheckBox& mail_box() { return *use_mail_; }
    QLineEdit& address_edit() { return *address_; }
    QLineEdit& password_edit() { return *password_; }

    void accept() override;
    void reject() override;

  private:
    void pick_folder();
    bool show_failure(const CheckResult& check);

    Purpose purpose_;
    QLineEdit* folder_;
    QCheckBox* use_mail_;
    QLineEdit* address_;
    QLineEdit* password_;
    QString local_locator_;
    QString mail_locator_;
};

}  // namespace app
