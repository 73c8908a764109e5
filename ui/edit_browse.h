// A text field with a "选择..." button that opens a file or folder picker.
#pragma once

#include "ui/linear_layout.h"
#include "ui/path_picker.h"

namespace ui {

class Button;
class Edit;

class EditBrowse : public LinearLayout {
  public:
    EditBrowse();

    // Lays out the field (width "parent", right margin 5) and the button side by side.
    bool create(Box* parent, const pugi::xml_node& element) override;
    // "mode": "open_file", "save_file", "folder" or "folder_file".
    void set_attribute(int id, const QString& value) override;
    // The text is the field's.
    void set_text(const QString& text) override;
    QString text() const override;
    void set_disabled(bool disabled) override;

    PickMode mode() const { return mode_; }
    void set_mode(PickMode mode) { mode_ = mode; }
    void set_picker(PathPicker picker) { picker_ = std::move(picker); }
    Edit* field() const { return field_; }
    Button* button() const { return button_; }
    // Opens the picker at the field's text; a confirmed choice replaces it.
    void browse();

  private:
    PickMode mode_ = PickMode::open_file;
    PathPicker picker_;
    Edit* field_ = nullptr;
    Button* button_ = nullptr;
};

}  // namespace ui
