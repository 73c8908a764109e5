// Fonts of the toolkit: built from a family, a size in points and a style,
// with the generic sans-serif family for families that are not installed.
#pragma once

#include <QFont>
#include <QString>

namespace ui::qt {

QFont make_font(const QString& family, double points, bool italic);

// What top-level windows seed their font attributes with: the general system font.
struct FontDescription {
    QString family;
    double points = 0;
    bool italic = false;
    int weight = 400;
};
FontDescription system_font_description();

}  // namespace ui::qt
