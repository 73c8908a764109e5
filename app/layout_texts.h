// The texts of the layout files in the reader's language. The layouts keep
// their Chinese texts as written; each one is also an English source text of
// the translation layer (context "Layout"), and a loaded box tree has its
// texts replaced by the translation for the language in use.
#pragma once

#include <QString>

namespace ui {
class Box;
}

namespace app {

// The text to show for a layout text: its translation, or the text itself
// when it is not one of the layouts' texts.
QString layout_text(const QString& chinese);

// Replaces the text of every box of the tree, the root included.
void translate_layout(ui::Box& root);

}  // namespace app
