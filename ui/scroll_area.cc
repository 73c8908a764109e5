/*
 * A scroll-area widget that forwards painting, pointer, wheel and scroll-bar events from its
 * viewport to a ScrollHost. It always shows a vertical bar and never a horizontal one.
 * viewport_border measures the frame and bar around the viewport by laying the area out at a probe
 * size.
 */
#include "ui/scroll_area.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

namespace ui::qt {

ScrollArea::ScrollArea(ScrollHost* host, QWidget* parent)
    : QAbstractScrollArea(parent), host_(host) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tracking delivers moves without a pressed button, so the host can follow the hot item.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
}

void ScrollArea::paintEvent(QPaintEvent* event) {
    // With a null host, every handler does nothing.
    if (!host_) return;
    QPainter painter(viewport());
    host_->paint_client(painter, event->rect());
}

void ScrollArea::mouseMoveEvent(QMouseEvent* event) {
    if (host_) host_->mouse_moved(event->position().toPoint());
}

void ScrollArea::mousePressEvent(QMouseEvent* event) {
    if (host_ && event->button() == Qt::LeftButton)
        host_->mouse_pressed(event->position().toPoint());
}

void ScrollArea::wheelEvent(QWheelEvent* event) {
    if (host_) host_->wheel_turned(event->angleDelta().y());
    // Accepted even without a host, so the wheel does not reach parent widgets.
    event->accept();
}

bool ScrollArea::viewportEvent(QEvent* event) {
    // The base still handles Leave after the host is told.
    if (event->type() == QEvent::Leave && host_) host_->mouse_left();
    return QAbstractScrollArea::viewportEvent(event);
}

void ScrollArea::scrollContentsBy(int dx, int dy) {
    (void)dx;
    (void)dy;
    // The delta is ignored: the host reads the bar's absolute value and moves its own content
    // instead of Qt scrolling the viewport.
    if (host_) host_->scroll_bar_moved(verticalScrollBar()->value());
}

Sides viewport_border(QAbstractScrollArea* area) {
    const QSize probe(400, 400);
    const QSize old = area->size();
    area->resize(probe);
    QResizeEvent resize(probe, old);
    QCoreApplication::sendEvent(area, &resize);  // lays out frame, bars and viewport now
    const QRect viewport = area->viewport()->geometry();
    // QRect::right() is left + width - 1, hence the -1. A viewport from (1,1) to (382,398) in the
    // 400 by 400 probe gives borders 1, 1, 17 and 1.
    const Sides border{viewport.left(), viewport.top(), probe.width() - viewport.right() - 1,
                       probe.height() - viewport.bottom() - 1};
    // The old size is restored, since the probe served only to measure.
    area->resize(old);
    return border;
}

}  // namespace ui::qt
