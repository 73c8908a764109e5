/*
 * Shows layout texts in the reader's language. A table built once from kTexts maps each Chinese
 * text to its English source text, layout_text looks a text up and translates it, and
 * translate_layout walks a box tree depth-first, replacing each text that has an entry.
 */
#include "app/layout_texts.h"

#include <QCoreApplication>
#include <QHash>

#include "ui/box.h"

namespace app {
namespace {

// One pair: the Chinese exactly as the layouts hold it, and the English that QT_TRANSLATE_NOOP
// marks for extraction without translating it.
struct Text {
    const char16_t* chinese;
    const char* english;
};

// The Chinese of a layout beside its English source text.
constexpr Text kTexts[] = {
    {u"新建备份", QT_TRANSLATE_NOOP("Layout", "New backup")},
    {u"要备份的目录或文件夹：", QT_TRANSLATE_NOOP("Layout", "Folder or file to back up:")},
    {u"备份时间间隔：", QT_TRANSLATE_NOOP("Layout", "How often to back it up:")},
    {u"每天", QT_TRANSLATE_NOOP("Layout", "Every day")},
    {u"每小时", QT_TRANSLATE_NOOP("Layout", "Every hour")},
    {u"每分钟", QT_TRANSLATE_NOOP("Layout", "Every minute")},
    {u"手动", QT_TRANSLATE_NOOP("Layout", "By hand")},
    {u"确定", QT_TRANSLATE_NOOP("Layout", "OK")},
    {u"取消", QT_TRANSLATE_NOOP("Layout", "Cancel")},
    {u"选择...", QT_TRANSLATE_NOOP("Layout", "Browse...")},
    {u"备份说明", QT_TRANSLATE_NOOP("Layout", "Backup note")},
    {u"可以为本次备份添加一个说明:",
     QT_TRANSLATE_NOOP("Layout", "You can add a note to this backup:")},
    {u"开始备份", QT_TRANSLATE_NOOP("Layout", "Start the backup")},
    {u"选择要恢复的版本", QT_TRANSLATE_NOOP("Layout", "Choose the version to restore")},
    {u"恢复到此文件夹中：", QT_TRANSLATE_NOOP("Layout", "Restore into this folder:")},
    {u"开始恢复", QT_TRANSLATE_NOOP("Layout", "Start the restore")},
    {u"查找文件", QT_TRANSLATE_NOOP("Layout", "Find files")},
    {u"输入要查找的文件名:", QT_TRANSLATE_NOOP("Layout", "File name to look for:")},
    {u"查找", QT_TRANSLATE_NOOP("Layout", "Find")},
    {u"路径", QT_TRANSLATE_NOOP("Layout", "Path")},
    {u"修改日期", QT_TRANSLATE_NOOP("Layout", "Backup time")},
    {u"关于 Stowbox", QT_TRANSLATE_NOOP("Layout", "About Stowbox")},
    {u"去重、加密的文件夹备份",
     QT_TRANSLATE_NOOP("Layout", "Deduplicating, encrypted backups of your folders")},
    {u"每个版本都可以浏览、查找和恢复",
     QT_TRANSLATE_NOOP("Layout", "Every version can be browsed, searched and restored")},
    {u"仓库在本机, 副本在局域网、邮箱和 U 盘上",
     QT_TRANSLATE_NOOP("Layout", "Copies go to the LAN, a mailbox and a USB drive")},
};

// Built on first call through a function-local static, whose initialisation C++ runs once even
// under concurrent callers; QHash::insert keeps the last English for a repeated Chinese key.
const QHash<QString, const char*>& english_of() {
    static const QHash<QString, const char*> table = [] {
        QHash<QString, const char*> built;
        for (const Text& text : kTexts)
            built.insert(QString::fromUtf16(text.chinese), text.english);
        return built;
    }();
    return table;
}

}  // namespace

QString layout_text(const QString& chinese) {
    const auto it = english_of().constFind(chinese);
    // A text with no entry comes back unchanged.
    if (it == english_of().constEnd()) return chinese;
    // The English is the translation key; with no translation loaded, translate returns that
    // English, so a Chinese layout still shows in English.
    return QCoreApplication::translate("Layout", it.value());
}

void translate_layout(ui::Box& root) {
    const QString text = root.text();
    // Empty texts are skipped, and set_text runs only when the shown text differs from the
    // layout's.
    if (!text.isEmpty()) {
        const QString shown = layout_text(text);
        if (shown != text) root.set_text(shown);
    }
    // Recursion depth follows the depth of the box tree.
    root.for_each_child([](ui::Box& child) { translate_layout(child); });
}

}  // namespace app
