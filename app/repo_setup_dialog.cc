#include "app/repo_setup_dialog.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "app/core_text.h"
#include "src/base/status_text.h"
#include "src/config/global_settings.h"
#include "src/config/installation_identity.h"
#include "src/repository/repository.h"
#include "src/task/clean_settings.h"
#include "src/task/scheduler.h"

namespace app {

RepoSetupDialog::RepoSetupDialog(backup::RepoCleanTask& clean, QWidget* parent)
    : QDialog(parent), clean_(clean), months_(new QSpinBox(this)) {
    setWindowTitle(tr("Repository settings"));
    const backup::GlobalSettings global;
    read_interval_ = global.interval();

    auto* where = new QLineEdit(app::qt_text(backup::default_folder()), this);
    where->setReadOnly(true);
    where->setMinimumWidth(360);
    auto* where_box = new QGroupBox(tr("Location"), this);
    (new QVBoxLayout(where_box))->addWidget(where);

    months_->setRange(1, 9999);
    months_->setValue(static_cast<int>(global.expire_months()));
    auto* expire_box = new QGroupBox(tr("Expiry"), this);
    auto* expire_row = new QHBoxLayout(expire_box);
    expire_row->addWidget(new QLabel(tr("Delete backups older than"), this));
    expire_row->addWidget(months_);
    expire_row->addWidget(new QLabel(tr("months"), this));
    expire_row->addStretch();

    const QString labels[3] = {tr("Every month"), tr("Every week"), tr("Every day")};
    auto* clean_box = new QGroupBox(tr("Garbage collection"), this);
    auto* clean_row = new QHBoxLayout(clean_box);
    for (int i = 0; i < 3; ++i) {
        radios_[i] = new QRadioButton(labels[i], this);
        radios_[i]->setChecked(kIntervals[i] == read_interval_);
        clean_row->addWidget(radios_[i]);
    }
    clean_row->addStretch();

    // Only the administering installation sets the organisation's policy.
    const bool administering =
        backup::has_installation_identity() && backup::installation_identity().machine == "0";
    months_->setEnabled(administering);
    for (QRadioButton* radio : radios_) radio->setEnabled(administering);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &RepoSetupDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &RepoSetupDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(where_box);
    layout->addWidget(expire_box);
    layout->addWidget(clean_box);
    layout->addWidget(buttons);
}

void RepoSetupDialog::accept() {
    uint32_t interval = read_interval_;
    for (int i = 0; i < 3; ++i)
        if (radios_[i]->isChecked()) interval = kIntervals[i];
    const auto months = static_cast<uint32_t>(months_->value());
    backup::GlobalSettings global;
    global.set_expire_months(months);
    global.set_interval(interval);
    backup::set_clean_policy({months, interval});
    // The next run is timed with the new period; the scheduler thread alone
    // reads and changes a task's schedule while the task lives.
    backup::RepoCleanTask* clean = &clean_;
    boost::asio::post(backup::scheduler_context(), [clean, interval] {
        clean->interval = backup::Task::Interval::every(interval);
    });
    // The policy holds for this run either way; the person learns it will
    // not survive a restart.
    if (const backup::Status saved = global.save(); saved != backup::ok)
        QMessageBox::warning(this, QStringLiteral("Stowbox"),
                             QString::fromStdString(backup::failure_sentence(
                                 tr("Saving the clean settings").toStdString(), saved)));
    QDialog::accept();
}

}  // namespace app
