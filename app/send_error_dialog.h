// The send dialog of a memory-fault dump: the prompt naming the dump file,
// "OK" to send it and "Cancel" not to. While the report goes out both
// buttons are disabled and the dialog cannot be closed; it closes itself
// once the send has finished, whether or not it reached the server.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <thread>

#include "app/gui_gate.h"

class QPlainTextEdit;
class QPushButton;

namespace app {

class SendErrorDialog : public QDialog {
    Q_OBJECT

  public:
    // `prompt`: lines ending in CR LF; `send` runs on a thread of its own.
    SendErrorDialog(const std::string& prompt, std::function<void()> send,
                    QWidget* parent = nullptr);
    ~SendErrorDialog() override;

    bool sending() const { return sending_; }
    QPlainTextEdit* text() const { return text_; }
    QPushButton* ok_button() const { return ok_; }
    QPushButton* cancel_button() const { return cancel_; }

    // The prompt as shown: its lines, in the user's language.
    static QString shown_prompt(const std::string& prompt);

  public slots:
    void reject() override;

  private:
    void start_sending();

    std::function<void()> send_;
    QPlainTextEdit* text_;
    QPushButton* ok_;
    QPushButton* cancel_;
    bool sending_ = false;
    std::thread sender_;
};

// Answers the core's dump offer with the send dialog for as long as it
// lives (from any thread: the dialog shows on the GUI thread while the
// faulting thread waits). Made on the GUI thread.
class DumpOfferWindow {
  public:
    DumpOfferWindow();
    ~DumpOfferWindow();
    DumpOfferWindow(const DumpOfferWindow&) = delete;
    DumpOfferWindow& operator=(const DumpOfferWindow&) = delete;

  private:
    GuiGate gate_;
};

}  // namespace app
