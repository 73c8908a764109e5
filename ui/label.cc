/*
 * Measures the text with the shared text measurer in the effective font, then draws it with the
 * same flags, so measuring and drawing wrap alike.
 */
#include "ui/label.h"

#include <QPainter>

#include "ui/text_measure.h"

namespace ui {

void Label::measure_content(int available_width, int available_height) {
    const QSize size =
        qt::measure_text(effective_font(), text(), available_width, available_height);
    set_measured_size(size.width(), size.height());
}

void Label::draw_content(QPainter& painter) {
    painter.setFont(effective_font());
    painter.setPen(Qt::black);
    painter.drawText(inner_rect(), qt::kTextFlags, text());
}

}  // namespace ui
