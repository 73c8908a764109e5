/*
 * A text field backed by either a QLineEdit or a QPlainTextEdit, chosen once in create from the
 * element's name. line() and area() each return the widget only when it is that kind and null
 * otherwise, and text, read-only state and border all go through whichever one exists. Measuring
 * sizes the current text in the effective font, or a fixed width when the field is empty.
 */
#include "ui/edit.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyle>
#include <pugixml.hpp>

#include "ui/attribute.h"
#include "ui/scroll_area.h"
#include "ui/text_measure.h"

namespace ui {

bool Edit::create(Box* parent, const pugi::xml_node& element) {
    Box::create(parent, element);
    // A null element, as in boxes built in code, gives a single-line field. The same factory
    // serves both element names, so the name alone decides.
    multi_line_ = element && std::string_view(element.name()) == "TextArea";
    if (!multi_line_) {
        attach_window(new QLineEdit(parent_for_window()));
        return true;
    }
    auto* area = new QPlainTextEdit(parent_for_window());
    area->setLineWrapMode(QPlainTextEdit::NoWrap);  // lines scroll sideways instead of wrapping
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    attach_window(area);
    return true;
}

void Edit::set_attribute(int id, const QString& value) {
    if (id != attr::readonly) return Box::set_attribute(id, value);
    // Any other value leaves the read-only state as it was.
    if (value == u"true") set_read_only(true);
    if (value == u"false") set_read_only(false);
}

void Edit::measure_content(int available_width, int available_height) {
    const QFontMetrics metrics =
        widget() ? widget()->fontMetrics() : QFontMetrics(effective_font());
    const QString current = text();
    QSize size;
    if (current.isEmpty())
        size = QSize(10 * metrics.height(), metrics.height());
    else
        size = qt::measure_text(effective_font(), current, available_width, available_height);
    // For example, with descent 4, 160x16 becomes 160x24.
    set_measured_size(size.width(), size.height() + 2 * metrics.descent());
}

bool Edit::read_only() const {
    // With no widget attached, both accessors are null and the answer is false.
    if (QLineEdit* field = line()) return field->isReadOnly();
    if (QPlainTextEdit* field = area()) return field->isReadOnly();
    return false;
}

QString Edit::window_text() const {
    return multi_line_ ? area()->toPlainText() : line()->text();
}

void Edit::set_window_text(const QString& text) {
    if (multi_line_)
        area()->setPlainText(text);
    else
        line()->setText(text);
}

Sides Edit::window_border() const {
    // Multi-line asks for the viewport's inset; single-line uses the style's frame width on all
    // four sides.
    if (multi_line_) return qt::viewport_border(area());
    const int frame =
        widget()->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, widget());
    return {frame, frame, frame, frame};
}

QLineEdit* Edit::line() const {
    // The cast relies on create having attached the widget kind that multi_line_ records.
    return multi_line_ ? nullptr : static_cast<QLineEdit*>(widget());
}

QPlainTextEdit* Edit::area() const {
    return multi_line_ ? static_cast<QPlainTextEdit*>(widget()) : nullptr;
}

void Edit::set_read_only(bool read_only) {
    if (QLineEdit* field = line()) field->setReadOnly(read_only);
    if (QPlainTextEdit* field = area()) field->setReadOnly(read_only);
}

}  // namespace ui
