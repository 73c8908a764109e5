// The file and folder pickers behind an EditBrowse, behind one seam so that
// code (and tests) can put another picker in place.
#pragma once

#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace ui {

enum class PickMode { open_file = 0, save_file = 1, folder = 2, folder_file = 3 };

// Given the mode, the initial path and the owner window: the chosen path, or
// nothing when the user cancelled.
using PathPicker =
    std::function<std::optional<QString>(PickMode mode, const QString& initial, QWidget* owner)>;

namespace qt {

// The system's pickers: open or save a file (no filter, no default suffix),
// choose a folder, or choose a file or a folder.
std::optional<QString> pick_path(PickMode mode, const QString& initial, QWidget* owner);

}  // namespace qt
}  // namespace ui
