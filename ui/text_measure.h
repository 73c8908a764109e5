// Content sizes of text: the text as drawn (word-wrapped within the available
// size, each extent rounded up) and the button rule built on it.
#pragma once

#include <QFont>
#include <QSize>
#include <QString>

namespace ui::qt {

// Available extents of 0 or less leave that extent unbounded.
QSize measure_text(const QFont& font, const QString& text, int available_width,
                   int available_height);

// d = h * 12 / 16 is added to both extents, then the width is raised to three heights.
QSize button_content_size(QSize text_size);

// The format labels are measured and drawn with.
inline constexpr int kTextFlags = Qt::TextWordWrap;

}  // namespace ui::qt
