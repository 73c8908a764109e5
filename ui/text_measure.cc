/*
 * Measures text with floating-point font metrics inside a box bounded by the available size, and
 * derives a button's content size from that measurement.
 */
#include "ui/text_measure.h"

#include <QFontMetricsF>
#include <algorithm>
#include <cmath>

namespace ui::qt {
namespace {

constexpr double kUnbounded = 1e9;

double bound(int available) {
    // Extents of zero or less become 1e9, so the text lays out as if it were unbounded.
    return available > 0 ? available : kUnbounded;
}

}  // namespace

QSize measure_text(const QFont& font, const QString& text, int available_width,
                   int available_height) {
    if (text.isEmpty()) return QSize(0, 0);
    const QRectF layout(0, 0, bound(available_width), bound(available_height));
    const QRectF used = QFontMetricsF(font).boundingRect(layout, kTextFlags, text);
    const double width = std::min(used.width(), layout.width());
    const double height = std::min(used.height(), layout.height());
    // Each extent is clipped to the layout box and then rounded up, so a width of 40.2 measures as
    // 41.
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
}

QSize button_content_size(QSize text_size) {
    // With integer arithmetic, text 20 by 16 gets d = 12, becomes 32 by 28, and is widened to 84
    // by 28.
    const int d = text_size.height() * 12 / 16;
    const int width = text_size.width() + d;
    const int height = text_size.height() + d;
    return QSize(std::max(width, 3 * height), height);
}

}  // namespace ui::qt
