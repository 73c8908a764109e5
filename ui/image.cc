/*
 * Loads the picture resource named by the "src" attribute. It measures as the picture's pixel size
 * and draws scaled to the whole box with smooth filtering.
 */
#include "ui/image.h"

#include <QPainter>

#include "ui/attribute.h"
#include "ui/resources.h"

namespace ui {

void Image::set_attribute(int id, const QString& value) {
    if (id != attr::src) return Box::set_attribute(id, value);
    // Cleared first, so a failed read or decode leaves a null image instead of the previous
    // picture.
    picture_ = QImage();
    if (const std::optional<QByteArray> data = read_resource(value)) picture_.loadFromData(*data);
}

void Image::measure_content(int available_width, int available_height) {
    (void)available_width;
    (void)available_height;
    set_measured_size(picture_.width(), picture_.height());
}

void Image::draw_content(QPainter& painter) {
    // An empty image measures 0 by 0 and draws nothing.
    if (picture_.isNull()) return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(0, 0, w(), h()), picture_);
}

}  // namespace ui
