/*
 * Runs the note dialog for one path and returns its text without trailing whitespace.
 * load_backup_note_dialog and backup_note_of split the same steps that ask_backup_note takes into
 * loading the dialog and reading its note.
 */
#include "app/backup_note.h"

namespace app {
namespace {

QString without_trailing_blanks(QString text) {
    qsizetype end = text.size();
    // Only trailing blanks are removed: "  note \r\n" becomes "  note", keeping its leading
    // blanks.
    while (end > 0 && (text[end - 1] == u' ' || text[end - 1] == u'\t' || text[end - 1] == u'\n' ||
                       text[end - 1] == u'\r'))
        --end;
    text.truncate(end);
    return text;
}

}  // namespace

LayoutDialog load_backup_note_dialog(QWidget* parent, const QString& path) {
    LayoutDialog loaded = load_layout_dialog(u"layouts/write_log.xml", parent);
    if (!loaded) return loaded;
    if (ui::Box* label = loaded.dialog->find(u"path")) label->set_text(path);
    focus_on_show(loaded.dialog->find(u"log"));
    return loaded;
}

QString backup_note_of(ui::Dialog& dialog) {
    ui::Box* log = dialog.find(u"log");
    // A layout without a log box gives an empty note.
    return log ? without_trailing_blanks(log->text()) : QString();
}

std::optional<QString> ask_backup_note(QWidget* parent, const QString& path) {
    const LayoutDialog loaded = load_backup_note_dialog(parent, path);
    if (!loaded || loaded.dialog->run_modal() != 1) return std::nullopt;
    return backup_note_of(*loaded.dialog);
}

}  // namespace app
