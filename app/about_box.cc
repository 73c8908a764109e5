#include "app/about_box.h"

#include <QCoreApplication>
#include <QWidget>
#include <functional>

#include "src/update/update_descriptor.h"
#include "ui/box.h"
#include "ui/layout_loader.h"

namespace app {
namespace {

// The layout carries the Chinese texts; each is shown through the
// translation layer, whose source language is English.
QString shown_text(const QString& layout_text) {
    struct Text {
        const char16_t* layout;
        const char* english;
    };
    static const Text kTexts[] = {
        {u"关于 Stowbox", QT_TRANSLATE_NOOP("AboutBox", "About Stowbox")},
        {u"去重、加密的文件夹备份",
         QT_TRANSLATE_NOOP("AboutBox", "Deduplicating, encrypted backups of your folders")},
        {u"每个版本都可以浏览、查找和恢复",
         QT_TRANSLATE_NOOP("AboutBox", "Every version can be browsed, searched and restored")},
        {u"仓库在本机, 副本在局域网、邮箱和 U 盘上",
         QT_TRANSLATE_NOOP("AboutBox", "Copies go to the LAN, a mailbox and a USB drive")},
        {u"确定", QT_TRANSLATE_NOOP("AboutBox", "OK")},
    };
    for (const Text& text : kTexts)
        if (layout_text == QString::fromUtf16(text.layout))
            return QCoreApplication::translate("AboutBox", text.english);
    return layout_text;
}

void translate_tree(ui::Box& box) {
    const QString text = box.text();
    if (!text.isEmpty()) box.set_text(shown_text(text));
    box.for_each_child([](ui::Box& child) { translate_tree(child); });
}

}  // namespace

std::unique_ptr<ui::Dialog> load_about_box(QWidget* owner, const QString& version) {
    std::unique_ptr<ui::Dialog> dialog = ui::load_dialog(u"layouts/about.xml", nullptr);
    if (!dialog) return nullptr;
    translate_tree(*dialog);
    // The layout's "Stowbox " ends in a blank an XML reader may or may not
    // keep; the line reads "Stowbox 1.2.3" either way.
    if (ui::Box* line = dialog->find(u"version"))
        line->set_text(line->text().trimmed() + QLatin1Char(' ') + version);
    if (owner && dialog->widget())
        dialog->widget()->setParent(owner, dialog->widget()->windowFlags());
    return dialog;
}

void run_about_box(QWidget* owner) {
    const std::unique_ptr<ui::Dialog> dialog =
        load_about_box(owner, QString::fromStdString(backup::own_version_text()));
    if (dialog) dialog->run_modal();
}

}  // namespace app
