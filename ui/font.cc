/*
 * Builds fonts for the toolkit and describes the general system font for windows to seed their
 * font attributes from. make_font falls back to the generic sans-serif family when the family is
 * empty or not installed. system_font_description turns a system font given in pixels into points.
 */
#include "ui/font.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

namespace ui::qt {

QFont make_font(const QString& family, double points, bool italic) {
    QFont font;
    if (!family.isEmpty() && QFontDatabase::hasFamily(family)) {
        font.setFamily(family);
    } else {
        font.setFamily(QStringLiteral("sans-serif"));
        font.setStyleHint(QFont::SansSerif);
    }
    // A size of zero or less keeps QFont's default point size.
    if (points > 0) font.setPointSizeF(points);
    font.setItalic(italic);
    return font;
}

FontDescription system_font_description() {
    const QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    FontDescription description;
    description.family = system.family();
    description.points = system.pointSizeF();
    // A font sized in pixels reports no point size, so the pixels are converted at the primary
    // screen's logical DPI: 16 px at 96 DPI gives 16 × 72 / 96 = 12 points. Without a screen, 96
    // DPI is assumed.
    if (description.points <= 0 && system.pixelSize() > 0) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
        description.points = system.pixelSize() * 72.0 / dpi;
    }
    description.italic = system.italic();
    description.weight = system.weight();
    return description;
}

}  // namespace ui::qt
