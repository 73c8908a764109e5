/*
 * Maps a look number to a Qt style and a palette built by hand, and applies both to the whole
 * application. Every entry point first folds the number through normal_look, so stored, applied
 * and named looks share one range. look_of finds the table row, palette_of derives a full palette
 * from its five colours, and QSettings keeps the choice between runs.
 */
#include "app/app_look.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>

namespace app {
namespace {

// Settings key that stored_look reads and store_look writes.
const char kKey[] = "ApplicationLook";

// One row of kLooks: the number, the name of the Qt style to create, and the colours from which
// palette_of derives every role.
struct Look {
    int id;
    const char* style;
    QColor window, base, text, button, highlight;
};

// Colours after the looks they are named for; 219 keeps Qt's own palette.
const Look kLooks[] = {
    {205, "Windows", {212, 208, 200}, Qt::white, Qt::black, {212, 208, 200}, {10, 36, 106}},
    {206, "Fusion", {246, 246, 246}, Qt::white, Qt::black, {238, 238, 238}, {49, 106, 197}},
    {207, "Fusion", {236, 233, 216}, Qt::white, Qt::black, {236, 233, 216}, {49, 106, 197}},
    {208, "Fusion", {227, 239, 255}, Qt::white, Qt::black, {216, 231, 252}, {251, 230, 148}},
    {209, "Fusion", {240, 240, 234}, Qt::white, Qt::black, {236, 236, 228}, {51, 94, 168}},
    {210, "Fusion", {233, 236, 250}, Qt::white, Qt::black, {228, 232, 248}, {51, 153, 255}},
    {215, "Fusion", {214, 228, 245}, Qt::white, Qt::black, {227, 238, 252}, {255, 213, 120}},
    {216, "Fusion", {68, 68, 68}, {45, 45, 45}, {235, 235, 235}, {83, 83, 83}, {255, 190, 80}},
    {217, "Fusion", {222, 226, 232}, Qt::white, Qt::black, {233, 236, 240}, {255, 213, 120}},
    {218, "Fusion", {208, 230, 232}, Qt::white, Qt::black, {220, 240, 242}, {112, 190, 205}},
    {219, "Fusion", {}, {}, {}, {}, {}},
};

// Linear search of kLooks. An unknown number falls back to the row for kDefaultLook, which is in
// the table, so the recursion ends after one step.
const Look& look_of(int look) {
    for (const Look& l : kLooks)
        if (l.id == look) return l;
    return look_of(kDefaultLook);
}

QPalette palette_of(const Look& look, QStyle* style) {
    // Invalid colours, as in the row for 219, mean the style's own standard palette is used
    // unchanged.
    if (!look.window.isValid()) return style->standardPalette();
    QPalette palette(look.button, look.window);
    palette.setColor(QPalette::Base, look.base);
    palette.setColor(QPalette::AlternateBase, look.window.lighter(104));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, look.text);
    palette.setColor(QPalette::Highlight, look.highlight);
    // Highlighted text is black on a light highlight and white on a dark one; a highlight of
    // lightness 200 gets black text.
    palette.setColor(QPalette::HighlightedText,
                     look.highlight.lightness() > 160 ? Qt::black : Qt::white);
    // Disabled text is the text colour darkened when that colour is light, and mid grey when it is
    // dark.
    const QColor dim = look.text.lightness() > 128 ? look.text.darker(170) : QColor(128, 128, 128);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, dim);
    // A field that takes no input shows the window behind it, not a white page.
    palette.setColor(QPalette::Disabled, QPalette::Base, look.window);
    return palette;
}

}  // namespace

int normal_look(int look) {
    // The numbers 211-214 and anything outside 205-219 become kDefaultLook, so 212 gives 215.
    if ((look >= 205 && look <= 210) || (look >= 215 && look <= 219)) return look;
    return kDefaultLook;
}

int stored_look() {
    return normal_look(QSettings().value(kKey, kDefaultLook).toInt());
}

void store_look(int look) {
    QSettings().setValue(kKey, normal_look(look));
}

void apply_look(int look) {
    const Look& chosen = look_of(normal_look(look));
    // The wait cursor covers the restyling of every open window and is restored once the palette
    // is set.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QStyle* style = QStyleFactory::create(QString::fromLatin1(chosen.style));
    // A style name the Qt build lacks yields null, and Fusion is created instead.
    if (!style) style = QStyleFactory::create(QStringLiteral("Fusion"));
    QApplication::setStyle(style);
    QApplication::setPalette(palette_of(chosen, style));
    QGuiApplication::restoreOverrideCursor();
}

QString look_name(int look) {
    switch (look) {
        case 215:
            return QCoreApplication::translate("Looks", "Office 2007 (blue)(&B)");
        case 216:
            return QCoreApplication::translate("Looks", "Office 2007 (black)(&L)");
        case 217:
            return QCoreApplication::translate("Looks", "Office 2007 (silver)(&S)");
        case 218:
            return QCoreApplication::translate("Looks", "Office 2007 (aqua)(&A)");
        case 219:
            return QCoreApplication::translate("Looks", "Windows 7(&W)");
    }
    return {};
}

}  // namespace app
