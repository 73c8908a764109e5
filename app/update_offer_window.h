// The desktop program's answer to the update task's offer: the update dialog
// over the main window, shown on the GUI thread while the task's worker
// thread waits. With no window to show it over (not yet there, or the
// program exiting) the answer is "cannot show", and the task asks again a
// minute later.
#pragma once

#include <QPointer>
#include <QString>

#include "app/gui_gate.h"
#include "app/update_dialog.h"
#include "src/update/update_offer.h"

namespace app {

class UpdateOfferWindow : public backup::UpdateOffer {
  public:
    // `own_version`: the running program's version text.
    explicit UpdateOfferWindow(QString own_version);

    // On the GUI thread: the window the dialog is shown over; null withdraws
    // it, and an open dialog closes answering "cannot show".
    void set_window(QWidget* window);

    Answer offer_update(const backup::UpdateDescriptor& descriptor) override;

    // The dialog while it is open, else null (GUI thread).
    UpdateDialog* open_dialog() const { return open_; }

  private:
    Answer ask(const backup::UpdateDescriptor& descriptor);

    QString own_version_;
    GuiGate gate_;
    QPointer<QWidget> window_;
    QPointer<UpdateDialog> open_;
};

}  // namespace app
