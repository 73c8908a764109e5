/*
 * Shows the prompt for sending a memory dump and runs the send off the GUI thread. DumpOfferWindow
 * registers a handler with backup::set_dump_offer that opens a SendErrorDialog for each offer. OK
 * starts sending on sender_; while that runs, neither button nor reject can close the dialog, and
 * the thread posts accept back once send_ returns. The destructors join that thread and clear the
 * handler.
 */
#include "app/send_error_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "src/platform/crash_dump.h"

namespace app {

SendErrorDialog::SendErrorDialog(const std::string& prompt, std::function<void()> send,
                                 QWidget* parent)
    : QDialog(parent),
      send_(std::move(send)),
      text_(new QPlainTextEdit(shown_prompt(prompt), this)),
      ok_(new QPushButton(tr("OK"), this)),
      cancel_(new QPushButton(tr("Cancel"), this)) {
    setWindowTitle(tr("Stowbox error report"));
    text_->setReadOnly(true);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(ok_, QDialogButtonBox::AcceptRole);
    buttons->addButton(cancel_, QDialogButtonBox::RejectRole);
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &SendErrorDialog::start_sending);
    connect(cancel_, &QPushButton::clicked, this, &SendErrorDialog::reject);
    auto* column = new QVBoxLayout(this);
    column->addWidget(text_, 1);
    column->addWidget(buttons);
    resize(480, 200);
}

SendErrorDialog::~SendErrorDialog() {
    if (sender_.joinable()) sender_.join();
}

QString SendErrorDialog::shown_prompt(const std::string& prompt) {
    QString shown = QString::fromStdString(prompt);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The core's lead line is Chinese; the rest is the file's path.
    const QString lead = QString::fromStdString(backup::dump_prompt(""));
    if (shown.startsWith(lead.trimmed()))
        shown = tr("Send the memory dump file:") + shown.mid(lead.trimmed().size());
    return shown;
}

void SendErrorDialog::reject() {
    // Every reject, Cancel's included, is ignored while sending_, so the dialog can then end only
    // through the accept the sender posts.
    if (!sending_) QDialog::reject();
}

void SendErrorDialog::start_sending() {
    if (sending_) return;
    sending_ = true;
    ok_->setEnabled(false);
    cancel_->setEnabled(false);
    ok_->setText(tr("Sending >>>"));
    sender_ = std::thread([this] {
        send_();
        // Queued so that accept runs on the dialog's own thread rather than on sender_.
        QMetaObject::invokeMethod(
            this, [this] { accept(); }, Qt::QueuedConnection);
    });
}

DumpOfferWindow::DumpOfferWindow() {
    backup::set_dump_offer([this](const std::string& prompt, const std::function<void()>& send) {
        gate_.run([&] {
            SendErrorDialog dialog(prompt, send);
            dialog.exec();
        });
    });
}

DumpOfferWindow::~DumpOfferWindow() {
    // Replaces the handler, whose lambda holds this, with an empty function.
    backup::set_dump_offer({});
}

}  // namespace app
