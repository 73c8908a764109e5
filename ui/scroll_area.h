// The window of a scrolling box: a scroll area whose viewport the box paints
// and whose vertical bar the box drives.
#pragma once

#include <QAbstractScrollArea>

#include "ui/size_value.h"
#include "ui/window.h"

namespace ui::qt {

class ScrollHost {
  public:
    virtual ~ScrollHost() = default;
    virtual void paint_client(QPainter& painter, const QRect& clip) = 0;
    virtual void mouse_moved(QPoint position) { (void)position; }
    virtual void mouse_pressed(QPoint position) { (void)position; }
    virtual void mouse_left() {}
    virtual void wheel_turned(int delta) = 0;
    virtual void scroll_bar_moved(int position) = 0;
};

class ScrollArea final : public QAbstractScrollArea, public HostedWidget {
  public:
    ScrollArea(ScrollHost* host, QWidget* parent);
    void unlink() override { host_ = nullptr; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

  private:
    ScrollHost* host_;
};

// The frame and scroll bars around a scroll area's viewport, as the area lays them out.
Sides viewport_border(QAbstractScrollArea* area);

}  // namespace ui::qt
