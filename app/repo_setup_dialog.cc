/*
 * Builds and runs the repository settings dialog. The constructor reads the global settings once.
 * It fills the expiry spin box, checks the collection radio whose kIntervals entry equals the
 * stored interval, and greys both out for any installation other than machine "0".
 * change_repository only records a Choice from choose_repository and updates the location text;
 * nothing is written until accept. accept writes the expiry and interval to the global settings,
 * copies them into the clean task's policy and posts the new schedule to the scheduler thread. It
 * then stores a chosen repository in the repository settings, warning on each failed save before
 * it closes.
 */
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
#include "app/repo_new_dialog.h"
#include "src/base/status_text.h"
#include "src/config/global_settings.h"
#include "src/config/installation_identity.h"
#include "src/config/repo_settings.h"
#include "src/repository/local_repo.h"
#include "src/repository/repository.h"
#include "src/task/clean_settings.h"
#include "src/task/scheduler.h"

namespace app {

RepoSetupDialog::RepoSetupDialog(backup::RepoCleanTask& clean, QWidget* parent)
    : QDialog(parent),
      clean_(clean),
      where_(new QLineEdit(app::qt_text(backup::default_folder()), this)),
      change_(new QPushButton(tr("Change..."), this)),
      policy_note_(new QLabel(this)),
      months_(new QSpinBox(this)) {
    setWindowTitle(tr("Repository settings"));
    const backup::GlobalSettings global;
    // Kept so accept can fall back to it: if the stored interval matches none of kIntervals, no
    // radio is checked and OK saves this value unchanged.
    read_interval_ = global.interval();
    // The default chooser: a cancelled RepoNewDialog yields nullopt, which change_repository
    // treats as no change; an accepted one gives its local and mail locators.
    choose_repository = [](QWidget* owner) -> std::optional<Choice> {
        RepoNewDialog dialog(owner, RepoNewDialog::Purpose::change);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return Choice{dialog.local_locator(), dialog.mail_locator()};
    };

    // Typing a path moved nothing: the field only shows, Change... explains.
    where_->setReadOnly(true);
    where_->setMinimumWidth(360);
    connect(change_, &QPushButton::clicked, this, &RepoSetupDialog::change_repository);
    auto* where_box = new QGroupBox(tr("Location"), this);
    auto* where_row = new QHBoxLayout(where_box);
    where_row->addWidget(where_, 1);
    where_row->addWidget(change_);

    // Kept at least 1; the stored value is cast to int for the box, and OK casts the box value
    // back to uint32_t.
    months_->setRange(1, 9999);
    months_->setValue(static_cast<int>(global.expire_months()));
    auto* expire_box = new QGroupBox(tr("Expiry"), this);
    auto* expire_column = new QVBoxLayout(expire_box);
    auto* expire_row = new QHBoxLayout;
    expire_row->addWidget(new QLabel(tr("Delete backups older than"), this));
    expire_row->addWidget(months_);
    expire_row->addWidget(new QLabel(tr("months"), this));
    expire_row->addStretch();
    expire_column->addLayout(expire_row);

    const QString labels[3] = {tr("Every month"), tr("Every week"), tr("Every day")};
    auto* clean_box = new QGroupBox(tr("Garbage collection"), this);
    auto* clean_row = new QHBoxLayout(clean_box);
    for (int i = 0; i < 3; ++i) {
        radios_[i] = new QRadioButton(labels[i], this);
        // labels[i] and kIntervals[i] share the index (month, week, day), so radio i stands for
        // kIntervals[i], and at most one radio starts checked.
        radios_[i]->setChecked(kIntervals[i] == read_interval_);
        clean_row->addWidget(radios_[i]);
    }
    clean_row->addStretch();

    // Only the administering installation sets the organisation's policy;
    // the others say so where the greyed fields are.
    const bool identified = backup::has_installation_identity();
    // Without an identity the installation counts as not administering, and the note shows "?" as
    // its machine.
    const bool administering = identified && backup::installation_identity().machine == "0";
    months_->setEnabled(administering);
    for (QRadioButton* radio : radios_) radio->setEnabled(administering);
    policy_note_->setWordWrap(true);
    policy_note_->setText(
        tr("Only the organisation's administering installation (machine 0) sets the expiry "
           "and the collection; this installation is machine %1 and follows it.")
            .arg(identified ? app::qt_text(backup::installation_identity().machine)
                            : QStringLiteral("?")));
    policy_note_->setVisible(!administering);
    expire_column->addWidget(policy_note_);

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

// A cancelled chooser leaves both chosen_ and the location text as they were. A second choice
// replaces the first, so only the last one reaches accept. Closing the whole dialog with Cancel
// drops it, because only accept writes it.
void RepoSetupDialog::change_repository() {
    std::optional<Choice> choice = choose_repository(this);
    if (!choice) return;
    chosen_ = std::move(choice);
    where_->setText(tr("%1 (from the next start)")
                        .arg(app::qt_text(backup::folder_of_locator(app::core_text(chosen_->local)))));
}

void RepoSetupDialog::accept() {
    // Starts from the interval read at construction, so with no radio checked the saved interval
    // stays what it was.
    uint32_t interval = read_interval_;
    for (int i = 0; i < 3; ++i)
        if (radios_[i]->isChecked()) interval = kIntervals[i];
    const auto months = static_cast<uint32_t>(months_->value());
    backup::GlobalSettings global;
    global.set_expire_months(months);
    global.set_interval(interval);
    // The keep rules are not edited here: the running ones stay.
    backup::CleanPolicy policy = clean_.policy->get();
    policy.expire_months = months;
    policy.interval = interval;
    clean_.policy->set(policy);
    // The next run is timed with the new period; the scheduler thread alone
    // reads and changes a task's schedule while the task lives.
    backup::RepoCleanTask* clean = &clean_;
    // Only a pointer to the task goes into the lambda; the interval is copied in by value, so the
    // scheduler applies the value chosen at this click.
    boost::asio::post(backup::scheduler_context(), [clean, interval] {
        clean->interval = backup::Task::Interval::every(interval);
    });
    // The policy holds for this run either way; the person learns it will
    // not survive a restart.
    if (const backup::Status saved = global.save(); saved != backup::ok)
        QMessageBox::warning(this, QStringLiteral("Stowbox"),
                             QString::fromStdString(backup::failure_sentence(
                                 tr("Saving the clean settings").toStdString(), saved)));
    if (chosen_) {
        // The running tasks keep the repository they started with; the next
        // start opens the chosen one.
        backup::RepoSettings settings;
        settings.set_repo_url(app::core_text(chosen_->local));
        // With no mailbox given, set_email_url is not called at all.
        if (!chosen_->mail.isEmpty()) settings.set_email_url(app::core_text(chosen_->mail));
        if (const backup::Status saved = settings.save(); saved != backup::ok)
            QMessageBox::warning(this, QStringLiteral("Stowbox"),
                                 QString::fromStdString(backup::failure_sentence(
                                     tr("Saving the repository setting").toStdString(), saved)));
    }
    // Reached even after a failed save: the warnings only inform, and the dialog still closes as
    // accepted.
    QDialog::accept();
}

}  // namespace app
