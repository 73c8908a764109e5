/*
 * Shows the update dialog through the gate and turns its exec() result into an answer;
 * set_window(nullptr) ends an open dialog with cannot_show.
 */
#include "app/update_offer_window.h"

namespace app {

UpdateOfferWindow::UpdateOfferWindow(QString own_version) : own_version_(std::move(own_version)) {}

void UpdateOfferWindow::set_window(QWidget* window) {
    window_ = window;
    if (!window && open_) open_->done(cannot_show);
}

backup::UpdateOffer::Answer UpdateOfferWindow::offer_update(
    const backup::UpdateDescriptor& descriptor) {
    Answer answer = cannot_show;
    gate_.run([&] { answer = ask(descriptor); });
    return answer;
}

backup::UpdateOffer::Answer UpdateOfferWindow::ask(const backup::UpdateDescriptor& descriptor) {
    if (!window_) return cannot_show;
    UpdateDialog dialog(descriptor, own_version_, window_);
    open_ = &dialog;
    const int result = dialog.exec();
    open_ = nullptr;
    // Checked first, because a dialog ended by set_window returns cannot_show rather than Accepted
    // or Rejected.
    if (result == cannot_show) return cannot_show;
    return result == QDialog::Accepted ? accepted : declined;
}

}  // namespace app
