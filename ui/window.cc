/*
 * Links a box to an optional widget. attach_window stores the widget with an ownership flag and
 * sets the border, and forget_window drops the link by cutting the kept connections and unlinking
 * hosted widgets. Text, geometry, enabled state and font go to the widget while one exists;
 * otherwise repaints go to the client area of the nearest windowed ancestor.
 */
#include "ui/window.h"

#include <QCloseEvent>
#include <QCoreApplication>

#include "ui/box.h"

namespace ui::qt {

// The pointer and the flag are read before forget_window clears them, so an owned widget can still
// be deleted after its callbacks are cut.
Window::~Window() {
    QWidget* widget = widget_;
    const bool owned = owned_;
    forget_window();
    if (owned) delete widget;
}

Window* Window::window_box() {
    return has_window() ? this : windowed_ancestor();
}

Window* Window::windowed_ancestor() const {
    for (Box* box = parent(); box; box = box->parent())
        if (box->has_window()) return box;
    return nullptr;
}

QRect Window::rect_in_window() const {
    QPoint origin(x(), y());
    // The offsets of windowless ancestors, plus their left and top borders, are added up to the
    // first windowed one; a box at 5,5 in a windowless panel at 10,20 with a 1-pixel border lands
    // at 16,26.
    for (const Box* box = parent(); box && !box->has_window(); box = box->parent())
        origin += QPoint(box->x() + box->border().left, box->y() + box->border().top);
    return QRect(origin, QSize(w(), h()));
}

void Window::invalidate() {
    if (widget_) {
        if (QWidget* client = client_widget()) client->update();
        return;
    }
    if (Window* host = windowed_ancestor())
        if (QWidget* client = host->client_widget()) client->update(rect_in_window());
}

void Window::release_windows() {
    // Children go first, so every descendant copies its text before this widget is forgotten.
    for_each_child([](Box& child) { child.release_windows(); });
    if (!widget_) return;
    on_destroy();
    forget_window();
}

void Window::close() {
    // The event is posted rather than sent, so closeEvent runs later from the event loop and not
    // inside this call.
    if (widget_) QCoreApplication::postEvent(widget_, new QCloseEvent);
}

void Window::set_text(const QString& text) {
    BoxBase::set_text(text);
    // A windowless box keeps the text only in BoxBase and repaints itself to show it.
    if (widget_)
        set_window_text(text);
    else
        invalidate();
}

QString Window::text() const {
    return widget_ ? window_text() : BoxBase::text();
}

void Window::set_rect(const QRect& rect) {
    BoxBase::set_rect(rect);
    if (widget_) move_window(rect_in_window());
}

void Window::set_disabled(bool disabled) {
    BoxBase::set_disabled(disabled);
    if (widget_) widget_->setEnabled(!disabled);
}

void Window::on_destroy() {
    if (widget_) BoxBase::set_text(window_text());  // readable after the dialog has closed
}

void Window::update_font() {
    BoxBase::update_font();
    if (widget_) widget_->setFont(effective_font());
}

QWidget* Window::parent_for_window() const {
    const Window* host = windowed_ancestor();
    return host ? host->client_widget() : nullptr;
}

void Window::attach_window(QWidget* widget, bool owned) {
    widget_ = widget;
    owned_ = owned;
    set_border(window_border());
    if (owned && !widget->isWindow()) widget->show();  // child windows are created visible
}

void Window::keep_connection(QMetaObject::Connection connection) {
    connections_.push_back(std::move(connection));
}

QString Window::window_text() const {
    return widget_->windowTitle();
}

void Window::set_window_text(const QString& text) {
    widget_->setWindowTitle(text);
}

void Window::move_window(const QRect& rect) {
    widget_->setGeometry(rect);
}

void Window::forget_window() {
    for (const QMetaObject::Connection& connection : connections_) QObject::disconnect(connection);
    connections_.clear();
    if (auto* hosted = dynamic_cast<HostedWidget*>(widget_.data())) hosted->unlink();
    widget_ = nullptr;
}

}  // namespace ui::qt
