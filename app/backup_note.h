// The backup note dialog (layout "layouts/write_log.xml"): a text stored
// with a one-off backup of one path.
#pragma once

#include <QString>
#include <memory>
#include <optional>

class QWidget;

#include "app/layout_dialog.h"

namespace app {

// Loads the dialog for `path`, owned by `parent` (may be null).
LayoutDialog load_backup_note_dialog(QWidget* parent, const QString& path);

// The note from a dialog that ended with OK: the text with trailing blanks,
// tabs and line breaks removed.
QString backup_note_of(ui::Dialog& dialog);

// Runs the dialog; the note when it ended with OK, else nothing.
std::optional<QString> ask_backup_note(QWidget* parent, const QString& path);

}  // namespace app
