// Native button controls: push button, check box and radio button. Each
// control handles its own click.
#pragma once

#include <QAbstractButton>

#include "ui/clickable.h"

namespace ui {
namespace qt {

class ClickBtn : public Clickable {
  public:
    QAbstractButton* control() const { return static_cast<QAbstractButton*>(widget()); }
    // Sets the control's check mark and the flag.
    void set_checked(bool checked) override;

  protected:
    void attach_control(QAbstractButton* control);
    QString window_text() const override;
    void set_window_text(const QString& text) override;
    // The caption's size as drawn in the effective font.
    QSize text_size(int available_width, int available_height) const;
};

class Button : public ClickBtn {
  public:
    bool create(Box* parent, const pugi::xml_node& element) override;
    // "type" "ok" binds the click to the dialog's ok and makes the button the default one;
    // "cancel" binds it to the dialog's cancel.
    void set_attribute(int id, const QString& value) override;
    void measure_content(int available_width, int available_height) override;
};

class CheckBox : public ClickBtn {
  public:
    bool create(Box* parent, const pugi::xml_node& element) override;
    void set_attribute(int id, const QString& value) override;
    void measure_content(int available_width, int available_height) override;
    // Takes the control's new state, then calls back.
    void click() override;
};

class Radio : public ClickBtn {
  public:
    bool create(Box* parent, const pugi::xml_node& element) override;
    void set_attribute(int id, const QString& value) override;
    void measure_content(int available_width, int available_height) override;
    // An unchecked radio unchecks the checked radios of its group, checks itself
    // and calls back; a checked one does nothing.
    void click() override;
};

}  // namespace qt

class Button : public qt::Button {};
class CheckBox : public qt::CheckBox {};
class Radio : public qt::Radio {};

}  // namespace ui
