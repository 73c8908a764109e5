// The repository settings dialog: where the repository is, after how many
// months backups expire and how often unreferenced data is collected. Only
// the administering installation (machine "0") may change the policy; the
// others see it read-only. OK writes the global settings and hands the new
// policy to the clean task.
#pragma once

#include <QDialog>
#include <QRadioButton>
#include <QSpinBox>

#include "src/task/clean_task.h"

namespace app {

class RepoSetupDialog : public QDialog {
    Q_OBJECT

  public:
    RepoSetupDialog(backup::RepoCleanTask& clean, QWidget* parent = nullptr);

    void accept() override;

    QSpinBox& months_edit() { return *months_; }
    QRadioButton& radio(int index) { return *radios_[index]; }  // month, week, day

    static constexpr uint32_t kIntervals[3] = {2678400, 604800, 86400};

  private:
    backup::RepoCleanTask& clean_;
    QSpinBox* months_;
    QRadioButton* radios_[3];
    uint32_t read_interval_ = 0;
};

}  // namespace app
