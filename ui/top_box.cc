/*
 * Builds a dialog window for a box tree, sizes it from an unbounded measurement, centres it and
 * runs a nested event loop until the window is destroyed. While the loop runs, the owner window is
 * disabled. Both destroy_window and the end of the loop re-enable it through enable_owner, which
 * clears disabled_owner_ first, so the second call does nothing.
 */
#include "ui/top_box.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <climits>

#include "ui/attribute.h"
#include "ui/font.h"
#include "ui/top_window.h"

namespace ui {

bool TopBox::create(Box* parent, const pugi::xml_node& element) {
    BoxSingle::create(parent, element);
    QWidget* owner = nullptr;
    if (parent)
        if (qt::Window* host = parent->window_box()) owner = host->widget()->window();
    attach_window(new qt::TopWindow(this, owner));
    seed_font();
    return true;
}

void TopBox::draw_content(QPainter& painter) {
    const QPalette palette = widget() ? widget()->palette() : QGuiApplication::palette();
    painter.fillRect(QRect(0, 0, w(), h()), palette.color(QPalette::Button));
}

void TopBox::layout_window() {
    // set_rect then applies the measured width and height at the origin, and move_window passes
    // only that size on to the dialog.
    measure(INT_MAX, INT_MAX);
    set_rect(QRect(0, 0, w(), h()));
}

void TopBox::close_requested() {
    if (can_close()) destroy_window();
}

void TopBox::run_modal_loop() {
    // QPointer clears itself when the widget is deleted, so the checks after show and after the
    // loop never touch a dead window.
    const QPointer<QWidget> window = widget();
    if (!window) return;
    layout_window();
    centre_on_screen();
    window->show();
    window->repaint();
    if (QWidget* owner = window->parentWidget()) {
        owner->setEnabled(false);
        disabled_owner_ = owner;
        if (!disabled()) window->setEnabled(true);  // a disabled owner disables its dialogs too
    }
    if (window) {
        QEventLoop loop;
        // The loop quits on destroyed, which follows the deleteLater in destroy_window; a refused
        // close leaves the loop running.
        QObject::connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::DialogExec);
    }
    enable_owner();
}

void TopBox::move_window(const QRect& rect) {
    widget()->setFixedSize(rect.size());
}

void TopBox::seed_font() {
    const qt::FontDescription system = qt::system_font_description();
    set_value(attr::font_family, Any::of(system.family));
    set_value(attr::font_size, Any::of(system.points));
    set_value(attr::font_style, Any::of(system.italic ? FontStyle::italic : FontStyle::normal));
    set_value(attr::font_weight, Any::of(system.weight));
    update_font();
}

void TopBox::centre_on_screen() {
    QWidget* window = widget();
    QWidget* owner = window->parentWidget();
    QScreen* screen = owner ? owner->screen() : window->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // This uses w() and h() from the last layout: a dialog 300 wide on an area 1920 wide starting
    // at x 0 lands at x 810.
    const QPoint position(area.x() + (area.width() - w()) / 2,
                          area.y() + (area.height() - h()) / 2);
    if (window->pos() != position) window->move(position);
}

void TopBox::destroy_window() {
    const QPointer<QWidget> window = widget();
    if (!window) return;
    enable_owner();     // before the window goes, so the focus returns to the owner
    release_windows();  // fields keep their texts
    window->hide();
    window->deleteLater();
}

void TopBox::enable_owner() {
    if (!disabled_owner_) return;
    QWidget* owner = disabled_owner_;
    disabled_owner_ = nullptr;
    owner->setEnabled(true);
    owner->activateWindow();
    owner->setFocus();
}

}  // namespace ui
