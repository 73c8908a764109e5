/*
 * Runs one task inside a dialog and mirrors its progress. A Listener copies each task snapshot
 * onto the GUI thread, where show_figures stores the byte counts and updates the labels. A
 * one-second timer in tick turns those counts into time, bar and speed, and task_state closes the
 * dialog on the first Idle state. Stopping goes through cancel_clicked, which both the button and
 * reject use, so the dialog does not close while the task still runs. confirm and report are
 * replaceable hooks set in the constructor.
 */
#include "app/progress_dialog.h"

#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core_text.h"
#include "app/progress_figures.h"
#include "src/base/status.h"

namespace app {

// Hands the task's events to the GUI thread as copies; the task's threads
// never wait for the dialog.
class ProgressDialog::Listener : public backup::TaskListener {
  public:
    explicit Listener(ProgressDialog* dialog) : dialog_(dialog) {}

    void on_progress(backup::Task&, const backup::TaskSnapshot& snapshot) override {
        // The snapshot is captured by value, so the task's thread may change its own copy as soon
        // as this returns.
        post([dialog = dialog_, snapshot] { dialog->show_figures(snapshot); });
    }
    void on_state(backup::Task&, const backup::TaskSnapshot& snapshot) override {
        post([dialog = dialog_, snapshot] { dialog->task_state(snapshot); });
    }

  private:
    template <class F>
    void post(F call) {
        // Dropped by Qt when the dialog is gone before it runs.
        QMetaObject::invokeMethod(dialog_, std::move(call), Qt::QueuedConnection);
    }

    ProgressDialog* dialog_;
};

ProgressDialog::ProgressDialog(const QString& title, std::unique_ptr<backup::Task> task)
    : QDialog(nullptr), task_(std::move(task)), listener_(std::make_unique<Listener>(this)) {
    setWindowTitle(title);
    // Closing this window must not end the application when it is the last one visible, for
    // instance while the main window sits in the tray.
    setAttribute(Qt::WA_QuitOnClose, false);
    build();
    confirm = [this](const QString& text, const QString& caption) {
        return QMessageBox::question(this, caption, text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
    report = [this](const QString& text, const QString& caption) {
        QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, this);
        box.exec();
    };
    // Subscribing last means every label and the timer exist before the first event can be posted.
    subscription_ = task_->subscribe(*listener_);
}

ProgressDialog::~ProgressDialog() {
    subscription_.reset();  // no delivery under way once this returns
}

void ProgressDialog::build() {
    // Each figure label starts at a zero clock, right-aligned and at least 130 pixels wide so that
    // changing numbers keep their column.
    auto value = [this] {
        auto* label = new QLabel(QStringLiteral("00:00:00"), this);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setMinimumWidth(130);
        return label;
    };
    elapsed_label_ = value();
    remaining_label_ = value();
    counts_label_ = value();
    counts_label_->setText(QStringLiteral("0 / 0"));
    bytes_label_ = value();
    bytes_label_->setText(QStringLiteral("0 / 0"));
    speed_label_ = value();
    speed_label_->clear();

    // Columns 0-1 and 3-4 hold two label/value pairs per row; column 2 is a gap of at least 30
    // pixels between them.
    auto* figures = new QGridLayout;
    figures->setHorizontalSpacing(12);
    figures->addWidget(new QLabel(tr("Elapsed:"), this), 0, 0);
    figures->addWidget(elapsed_label_, 0, 1);
    figures->addWidget(new QLabel(tr("Time left:"), this), 0, 3);
    figures->addWidget(remaining_label_, 0, 4);
    figures->addWidget(new QLabel(tr("Files:"), this), 1, 0);
    figures->addWidget(counts_label_, 1, 1);
    figures->addWidget(new QLabel(tr("Size:"), this), 1, 3);
    figures->addWidget(bytes_label_, 1, 4);
    figures->addWidget(new QLabel(tr("Speed:"), this), 2, 3);
    figures->addWidget(speed_label_, 2, 4);
    figures->setColumnMinimumWidth(2, 30);

    item_label_ = new QLabel(this);
    item_label_->setMinimumWidth(460);
    // An Ignored width keeps a long item name from widening the dialog; show_figures elides the
    // text to the label's width instead.
    item_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, kProgressRange);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    cancel_ = new QPushButton(tr("Cancel"), this);
    connect(cancel_, &QPushButton::clicked, this, &ProgressDialog::cancel_clicked);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(figures);
    layout->addSpacing(8);
    layout->addWidget(item_label_);
    layout->addWidget(bar_);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    // The dialog takes its layout's size hint and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Each timeout counts one second; the elapsed figure is this tick count, not wall-clock time.
    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &ProgressDialog::tick);
}

bool ProgressDialog::silent_result(int32_t result) {
    return result == backup::ok || result == backup::stopped || result == backup::restart;
}

// Blocks in a local event loop until done() emits finished(); the connection is made before start
// so that no finish is missed.
int32_t ProgressDialog::run() {
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    start();
    // If the task already ended, exec would wait for a finished() that was already emitted.
    if (!finished_) loop.exec();
    return result_;
}

void ProgressDialog::start() {
    show();
    raise();
    activateWindow();
    timer_->start();
    // The timer starts before the task, so the elapsed count covers the whole run.
    task_->start();
}

void ProgressDialog::show_figures(const backup::TaskSnapshot& snapshot) {
    // The item line changes on progress events (an empty text clears it) and on other events only
    // when they carry text, so a bare state change keeps the last item shown.
    if (!snapshot.text.empty() || snapshot.event == backup::TaskEvent::progress) {
        const QString item = app::qt_text(snapshot.text);
        item_label_->setText(
            item_label_->fontMetrics().elidedText(item, Qt::ElideMiddle, item_label_->width()));
        item_label_->setToolTip(item);
    }
    counts_label_->setText(
        QStringLiteral("%1 / %2").arg(snapshot.done_count).arg(snapshot.total_count));
    // The byte counts are kept for tick, which recomputes time left, bar and speed once per
    // second.
    total_bytes_ = snapshot.total_bytes;
    done_bytes_ = snapshot.done_bytes;
    bytes_label_->setText(bytes_text(done_bytes_, total_bytes_));
}

void ProgressDialog::tick() {
    ++elapsed_;
    elapsed_label_->setText(clock_text(elapsed_));
    // E.g. 250 of 1000 bytes after 10 ticks gives 00:00:30 left, the bar at 2500 of 10000 and 25
    // bytes per second in the size format.
    remaining_label_->setText(remaining_text(total_bytes_, done_bytes_, elapsed_));
    bar_->setValue(progress_position(total_bytes_, done_bytes_));
    speed_label_->setText(speed_text(done_bytes_, elapsed_));
}

void ProgressDialog::task_state(const backup::TaskSnapshot& snapshot) {
    // Only the first Idle snapshot ends the dialog; later deliveries and non-idle states are
    // ignored here.
    if (finished_ || snapshot.state != backup::Task::Idle) return;
    finished_ = true;
    timer_->stop();
    result_ = snapshot.result;
    // A final snapshot with both byte counts zero would otherwise wipe the figures last shown.
    if (snapshot.total_bytes != 0 || snapshot.done_bytes != 0) show_figures(snapshot);
    // Done, stopped and restart close quietly; any other result is reported, with the task's
    // failure text when it has one, before closing.
    if (!silent_result(result_)) {
        QString text = tr("Sorry, the task failed!");
        if (!snapshot.failure.empty()) text += u'\n' + QString::fromStdString(snapshot.failure);
        report(text, tr("Error"));
    }
    // done() emits finished(), which ends run()'s loop; only ok counts as Accepted.
    done(result_ == backup::ok ? QDialog::Accepted : QDialog::Rejected);
}

void ProgressDialog::cancel_clicked() {
    // A disabled button means a stop was already posted, so the question is not asked twice.
    if (finished_ || !cancel_->isEnabled()) return;
    if (!confirm(tr("Do you want to stop the task?"), tr("Stop the task"))) return;
    if (finished_) return;  // ended while the question was open
    // The stop is only requested; the dialog closes later, when task_state sees the task idle.
    task_->post_stop();
    cancel_->setEnabled(false);
}

void ProgressDialog::reject() {
    // Once the task has finished, Escape and the close box close the dialog normally.
    if (finished_) {
        QDialog::reject();
        return;
    }
    cancel_clicked();  // the dialog stays until the task is idle
}

QString ProgressDialog::elapsed_shown() const {
    return elapsed_label_->text();
}
QString ProgressDialog::remaining_shown() const {
    return remaining_label_->text();
}
QString ProgressDialog::counts_shown() const {
    return counts_label_->text();
}
QString ProgressDialog::bytes_shown() const {
    return bytes_label_->text();
}
int ProgressDialog::bar_position() const {
    return bar_->value();
}
bool ProgressDialog::cancel_enabled() const {
    return cancel_->isEnabled();
}

}  // namespace app
