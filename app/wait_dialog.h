// A small modal dialog with a moving bar that runs one function on a thread
// of its own and closes when the function returns. The GUI thread keeps
// handling events meanwhile, so the function may wait for work that reports
// to the windows (stopping every task at exit).
#pragma once

#include <QDialog>
#include <functional>

namespace app {

class WaitDialog : public QDialog {
    Q_OBJECT

  public:
    WaitDialog(const QString& title, std::function<void()> work, QWidget* parent = nullptr);

    // Shows the dialog until `work` has returned. `work` must not touch widgets.
    static void run(const QString& title, std::function<void()> work, QWidget* parent = nullptr);

    int exec() override;
    void reject() override;

  private:
    std::function<void()> work_;
};

}  // namespace app
