/*
 * Passes the dialog's painting and close requests on to its box and ignores the close itself, and
 * it turns off the dialog keys and Tab focus cycling.
 */
#include "ui/top_window.h"

#include <QCloseEvent>
#include <QPaintEvent>
#include <QPainter>

#include "ui/top_box.h"

namespace ui::qt {

TopWindow::TopWindow(TopBox* box, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      box_(box) {}

void TopWindow::paintEvent(QPaintEvent* event) {
    if (!box_) return;
    QPainter painter(this);
    box_->draw(painter, event->rect());
}

void TopWindow::closeEvent(QCloseEvent* event) {
    event->ignore();  // the box destroys the window itself when it agrees
    if (box_) box_->close_requested();
}

void TopWindow::keyPressEvent(QKeyEvent* event) {
    // Calling QWidget's handler instead of QDialog's skips the dialog's default-button and reject
    // keys.
    QWidget::keyPressEvent(event);
}

bool TopWindow::focusNextPrevChild(bool next) {
    (void)next;
    // Answering false stops Tab from moving focus between child widgets here.
    return false;
}

}  // namespace ui::qt
