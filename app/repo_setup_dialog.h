// The repository settings dialog: where the repository is, after how many
// months backups expire and how often unreferenced data is collected. Only
// the administering installation (machine "0") may change the policy; the
// others see it read-only, with the reason beside it. The location is shown
// read-only: "Change..." chooses another repository to use from the next
// start (nothing is moved). OK writes the global settings, hands the new
// policy to the clean task and stores a changed repository.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <functional>
#include <optional>

#include "src/task/clean_task.h"

namespace app {

class RepoSetupDialog : public QDialog {
    Q_OBJECT

  public:
    RepoSetupDialog(backup::RepoCleanTask& clean, QWidget* parent = nullptr);

    void accept() override;

    QSpinBox& months_edit() { return *months_; }
    QRadioButton& radio(int index) { return *radios_[index]; }  // month, week, day
    QLineEdit& location() { return *where_; }
    QPushButton& change_button() { return *change_; }
    // Why the policy cannot be edited here; hidden where it can.
    QLabel& policy_note() { return *policy_note_; }

    // Asks for another repository ("file:///..." and, when given, a mailbox
    // locator); the new repository dialog unless a test puts another in place.
    struct Choice {
        QString local, mail;
    };
    std::function<std::optional<Choice>(QWidget* parent)> choose_repository;

    static constexpr uint32_t kIntervals[3] = {2678400, 604800, 86400};

  private:
    void change_repository();

    backup::RepoCleanTask& clean_;
    QLineEdit* where_;
    QPushButton* change_;
    QLabel* policy_note_;
    std::optional<Choice> chosen_;
    QSpinBox* months_;
    QRadioButton* radios_[3];
    uint32_t read_interval_ = 0;
};

}  // namespace app
