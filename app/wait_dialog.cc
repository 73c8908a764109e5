#include "app/wait_dialog.h"

#include <QProgressBar>
#include <QVBoxLayout>
#include <thread>

namespace app {

WaitDialog::WaitDialog(const QString& title, std::function<void()> work, QWidget* parent)
    : QDialog(parent), work_(std::move(work)) {
    setWindowTitle(title);
    setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint & ~Qt::WindowContextHelpButtonHint);
    auto* bar = new QProgressBar(this);
    bar->setRange(0, 0);  // moves on its own
    bar->setTextVisible(false);
    bar->setMinimumWidth(320);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(bar);
}

int WaitDialog::exec() {
    std::thread worker([this] {
        try {
            work_();
        } catch (...) {
            // The caller finds out from its own state; the dialog only waits.
        }
        QMetaObject::invokeMethod(
            this, [this] { done(QDialog::Accepted); }, Qt::QueuedConnection);
    });
    const int result = QDialog::exec();
    worker.join();
    return result;
}

void WaitDialog::reject() {
    // Escape does not end the wait: only the function's return does.
}

void WaitDialog::run(const QString& title, std::function<void()> work, QWidget* parent) {
    WaitDialog dialog(title, std::move(work), parent);
    dialog.exec();
}

}  // namespace app
