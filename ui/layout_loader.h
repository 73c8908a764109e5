// Builds box trees from layout documents.
#pragma once

#include <QByteArray>
#include <QStringView>
#include <memory>

namespace ui {

class Box;
class Dialog;

// The root box of the layout resource, created under parent; nothing when the
// resource is missing, is not well-formed XML or its root class is unknown.
std::unique_ptr<Box> load_layout(QStringView resource_name, Box* parent);
// The same from a UTF-8 document.
std::unique_ptr<Box> load_layout_xml(const QByteArray& document, Box* parent);
// The root only if it is a dialog.
std::unique_ptr<Dialog> load_dialog(QStringView resource_name, Box* parent);
// Loads the dialog, runs it modally and answers whether it ended with OK.
bool run_dialog(QStringView resource_name, Box* parent);

}  // namespace ui
