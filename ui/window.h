// The optional native window of a box. A windowed box owns a Qt widget; a
// windowless box is painted by its nearest windowed ancestor.
#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <vector>

#include "ui/box_base.h"

namespace ui::qt {

// A widget of the toolkit that calls back into its box. The box cuts the link
// when it lets the widget go, so a widget awaiting deletion never reaches it.
class HostedWidget {
  public:
    virtual ~HostedWidget() = default;
    virtual void unlink() = 0;
};

class Window : public BoxBase {
  public:
    ~Window() override;

    QWidget* widget() const { return widget_; }
    // Where child windows live and windowless descendants are painted.
    virtual QWidget* client_widget() const { return widget_; }
    bool has_window() const { return widget_ != nullptr; }
    // This box if it has a window, else its nearest windowed ancestor.
    Window* window_box();
    Window* windowed_ancestor() const;
    // The outer rectangle in the client coordinates of the nearest windowed ancestor.
    QRect rect_in_window() const;
    // Repaint this box: its own window, or its area of the nearest windowed ancestor.
    void invalidate();
    // The window of this subtree is going: every windowed box copies its text
    // (on_destroy) and forgets its widget, which dies with the top window.
    void release_windows();

    // Posts a close request to the window.
    void close() override;
    void set_text(const QString& text) override;
    QString text() const override;
    void set_rect(const QRect& rect) override;
    void set_disabled(bool disabled) override;
    void on_destroy() override;
    void update_font() override;

  protected:
    // Parent for a new child window: the client of the nearest windowed ancestor.
    QWidget* parent_for_window() const;
    void attach_window(QWidget* widget, bool owned = true);
    // Signal connections from the widget to this box, cut when the widget is let go.
    void keep_connection(QMetaObject::Connection connection);
    virtual QString window_text() const;
    virtual void set_window_text(const QString& text);
    // The frame the widget draws around its client area.
    virtual Sides window_border() const { return {}; }
    // Places the widget; rect is in the parent window's client coordinates.
    virtual void move_window(const QRect& rect);

  private:
    void forget_window();

    QPointer<QWidget> widget_;
    bool owned_ = true;
    std::vector<QMetaObject::Connection> connections_;
};

}  // namespace ui::qt
