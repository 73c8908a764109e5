// The dialog a one-off task runs in (a backup with a note, a restore): a
// window of its own with its own taskbar entry that leaves the main window
// usable. It starts the task, follows it through the task's events beside
// any other listener, shows the elapsed and remaining time, the counts, the
// bytes, the speed and the item in work, offers to stop the task, and closes
// when the task is idle again, after saying why a failed run failed.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>

#include "src/task/task.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace app {

class ProgressDialog : public QDialog {
    Q_OBJECT

  public:
    // Takes the task, which must be Idle; it is destroyed with the dialog.
    ProgressDialog(const QString& title, std::unique_ptr<backup::Task> task);
    ~ProgressDialog() override;

    // Starts the task and returns its result once it is idle again and the
    // dialog has closed.
    int32_t run();
    // Starts the task and returns at once; finished() tells when it ended.
    void start();
    // The task's result, once finished() was emitted.
    int32_t result() const { return result_; }

    backup::Task& task() { return *task_; }
    // Results that end a run without a word: done, stopped, restarted.
    static bool silent_result(int32_t result);

    // The question before a stop and the report of a failed run; message
    // boxes unless a test puts others in place.
    std::function<bool(const QString& text, const QString& caption)> confirm;
    std::function<void(const QString& text, const QString& caption)> report;

    // The cancel button: asks, then stops the task.
    void cancel_clicked();
    // Escape and the close box ask as cancel does.
    void reject() override;
    // What the dialog shows, for tests.
    QString elapsed_shown() const;
    QString remaining_shown() const;
    QString counts_shown() const;
    QString bytes_shown() const;
    int bar_position() const;
    bool cancel_enabled() const;

  private:
    class Listener;

    void build();
    void show_figures(const backup::TaskSnapshot& snapshot);
    void tick();
    void task_state(const backup::TaskSnapshot& snapshot);

    std::unique_ptr<backup::Task> task_;
    std::unique_ptr<Listener> listener_;
    backup::TaskEvents::Subscription subscription_;
    QTimer* timer_;
    uint64_t elapsed_ = 0;
    uint64_t total_bytes_ = 0, done_bytes_ = 0;
    bool finished_ = false;
    int32_t result_ = 0;
    QLabel* elapsed_label_;
    QLabel* remaining_label_;
    QLabel* counts_label_;
    QLabel* bytes_label_;
    QLabel* speed_label_;
    QLabel* item_label_;
    QProgressBar* bar_;
    QPushButton* cancel_;
};

}  // namespace app
