// Lays out a dialog with every widget of the toolkit and saves a picture of it:
//     ui_demo [picture.png]
#include <QApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <cstdio>

#include "ui/dialog.h"
#include "ui/layout_loader.h"
#include "ui/list_box.h"
#include "ui/table_box.h"

namespace {

// Each entry loads its own copy of `demo_item.xml` with the list as parent, fills the `time` and
// `log` boxes, then hands ownership to the list. An item that fails to load is skipped.
void fill_history(ui::ListBox& history) {
    const char* const entries[][2] = {
        {"2026-12-16 09:12:30 ( 上午 )", "第一次完整备份"},
        {"2026-12-14 18:40:02 ( 前天 )", "整理文档之后"},
        {"2026-12-09 11:05:47 ( 上周三 )", "项目交付前"},
    };
    for (const auto& [time, note] : entries) {
        std::unique_ptr<ui::Box> item = ui::load_layout(u"layouts/demo_item.xml", &history);
        if (!item) continue;
        item->find(u"time")->set_text(QString::fromUtf8(time));
        item->find(u"log")->set_text(QString::fromUtf8(note));
        history.add_child(std::move(item));
    }
}

// Each row gives its cells in column order, path then modification time.
void fill_table(ui::TableBox& table) {
    table.add_row(
        {QStringLiteral("/home/用户/文档/报告一.doc"), QStringLiteral("2026-12-16 09:12:30")});
    table.add_row(
        {QStringLiteral("/home/用户/文档/旧/报告二.doc"), QStringLiteral("2026-12-09 11:05:47")});
}

// The pointer over one item and a press on another, so both highlights show.
void point_at_items(ui::ListBox& history) {
    // Mouse events go to the list's client widget; item centres come from child rects in that
    // widget's coordinates.
    QWidget* viewport = history.client_widget();
    const auto centre = [&](int index) { return QPointF(history.child(index)->rect().center()); };
    QMouseEvent press(QEvent::MouseButtonPress, centre(0), viewport->mapToGlobal(centre(0)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // `sendEvent` delivers at once. The press comes first and the button-less move after it, so
    // the pressed item and the hovered item differ.
    QCoreApplication::sendEvent(viewport, &press);
    QMouseEvent move(QEvent::MouseMove, centre(1), viewport->mapToGlobal(centre(1)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
}

}  // namespace

int main(int argc, char** argv) {
    // Must be set before QApplication is built; the offscreen platform lets the demo run with no
    // display unless a platform is chosen.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("ui_demo.png");

    const std::unique_ptr<ui::Dialog> dialog = ui::load_dialog(u"layouts/demo.xml", nullptr);
    auto* history = dialog ? dynamic_cast<ui::ListBox*>(dialog->find(u"history")) : nullptr;
    auto* table = dialog ? dynamic_cast<ui::TableBox*>(dialog->find(u"table")) : nullptr;
    // Either pointer is null if the layout failed to load or lacks a box of that name and type.
    if (!history || !table) {
        std::fprintf(stderr, "ui_demo: the demo layout did not load\n");
        return 1;
    }
    fill_history(*history);
    fill_table(*table);
    // The layout is done before showing so the window opens at its computed size. Each
    // `processEvents` lets showing, and then the mouse highlights, be painted before the grab.
    dialog->layout_window();
    dialog->widget()->show();
    QApplication::processEvents();
    point_at_items(*history);
    QApplication::processEvents();

    // `grab` renders the dialog window into a pixmap, which is written as PNG to the chosen path.
    if (!dialog->widget()->grab().save(out, "PNG")) {
        std::fprintf(stderr, "ui_demo: cannot write %s\n", qPrintable(out));
        return 1;
    }
    std::printf("%s: %dx%d\n", qPrintable(out), dialog->w(), dialog->h());
    return 0;
}
