// A text field: single-line, or multi-line when its element is "TextArea".
#pragma once

#include "ui/box.h"

class QLineEdit;
class QPlainTextEdit;

namespace ui {

class Edit : public Box {
  public:
    bool create(Box* parent, const pugi::xml_node& element) override;
    // "readonly": "true" or "false".
    void set_attribute(int id, const QString& value) override;
    // The text's size; an empty field is one text height high and ten wide;
    // then the height grows by twice the descent.
    void measure_content(int available_width, int available_height) override;

    bool multi_line() const { return multi_line_; }
    bool read_only() const;

  protected:
    QString window_text() const override;
    void set_window_text(const QString& text) override;
    Sides window_border() const override;

  private:
    QLineEdit* line() const;
    QPlainTextEdit* area() const;
    void set_read_only(bool read_only);

    bool multi_line_ = false;
};

}  // namespace ui
