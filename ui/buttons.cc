/*
 * Push buttons, check boxes and radios backed by Qt button widgets. ClickBtn links the widget's
 * clicked signal to the box's click(), which each subclass overrides: a push button only runs the
 * callback, a check box first copies the widget's state into the flag, and a radio keeps its group
 * exclusive itself through the dialog's group list. Each measures its caption in the effective
 * font, with the indicator width added for check boxes and radios.
 */
#include "ui/buttons.h"

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>

#include "ui/attribute.h"
#include "ui/dialog.h"
#include "ui/text_measure.h"

namespace ui::qt {
namespace {

// The indicator and its spacing beside the caption of check boxes and radios.
constexpr int kIndicatorWidth = 20;

// A radio button that leaves its check mark to the box: the group logic is the toolkit's.
class ManualRadioButton final : public QRadioButton {
  public:
    using QRadioButton::QRadioButton;

  protected:
    // An empty nextCheckState stops a click from toggling the mark on its own; Radio::click
    // decides and sets it through set_checked.
    void nextCheckState() override {}
};

}  // namespace

void ClickBtn::set_checked(bool checked) {
    Clickable::set_checked(checked);
    // Only a checkable widget takes the mark; a push button keeps the flag alone.
    if (QAbstractButton* button = control(); button && button->isCheckable())
        button->setChecked(checked);
}

void ClickBtn::attach_control(QAbstractButton* control) {
    attach_window(control);
    // The bool that clicked carries is ignored; each click override reads the widget or the flag
    // instead.
    keep_connection(QObject::connect(control, &QAbstractButton::clicked, [this] { click(); }));
}

QString ClickBtn::window_text() const {
    return control()->text();
}

void ClickBtn::set_window_text(const QString& text) {
    control()->setText(text);
}

QSize ClickBtn::text_size(int available_width, int available_height) const {
    return measure_text(effective_font(), text(), available_width, available_height);
}

bool Button::create(Box* parent, const pugi::xml_node& element) {
    ClickBtn::create(parent, element);
    attach_control(new QPushButton(parent_for_window()));
    return true;
}

void Button::set_attribute(int id, const QString& value) {
    // Every attribute but "type" goes to the base. A type needs the enclosing dialog, so outside
    // one it has no effect, and values other than "ok" and "cancel" do nothing.
    if (id != attr::type) return ClickBtn::set_attribute(id, value);
    Dialog* owner = dialog();
    if (!owner) return;
    if (value == u"cancel") return set_click([owner] { owner->cancel(); });
    if (value != u"ok") return;
    set_click([owner] { owner->ok(); });
    // Makes this the default push button, the one Qt presses on Enter in a dialog.
    if (auto* button = qobject_cast<QPushButton*>(control())) button->setDefault(true);
}

void Button::measure_content(int available_width, int available_height) {
    const QSize size = button_content_size(text_size(available_width, available_height));
    set_measured_size(size.width(), size.height());
}

bool CheckBox::create(Box* parent, const pugi::xml_node& element) {
    ClickBtn::create(parent, element);
    attach_control(new QCheckBox(parent_for_window()));
    return true;
}

void CheckBox::set_attribute(int id, const QString& value) {
    // Only "1" checks; any other value unchecks. This replaces the "checked" spelling that
    // Clickable accepts.
    if (id == attr::checked) return set_checked(value == u"1");
    ClickBtn::set_attribute(id, value);
}

void CheckBox::measure_content(int available_width, int available_height) {
    const QSize size = text_size(available_width, available_height);
    // For example, a caption of 60x16 measures 80x16.
    set_measured_size(size.width() + kIndicatorWidth, size.height());
}

void CheckBox::click() {
    // When clicked fires, Qt has already toggled the check box, so the flag is synced before the
    // callback can read it.
    if (QAbstractButton* button = control()) Clickable::set_checked(button->isChecked());
    invoke_click();
}

bool Radio::create(Box* parent, const pugi::xml_node& element) {
    ClickBtn::create(parent, element);
    auto* radio = new ManualRadioButton(parent_for_window());
    // With auto-exclusivity off, Qt does not uncheck sibling radios of the same parent widget.
    // Exclusivity then follows only the group name, in click.
    radio->setAutoExclusive(false);
    attach_control(radio);
    return true;
}

void Radio::set_attribute(int id, const QString& value) {
    if (id == attr::checked) return set_checked(value == u"1");
    ClickBtn::set_attribute(id, value);
}

void Radio::measure_content(int available_width, int available_height) {
    const QSize size = text_size(available_width, available_height);
    set_measured_size(size.width() + kIndicatorWidth, size.height());
}

void Radio::click() {
    // Clicking a radio that is already checked neither changes it nor runs the callback.
    if (checked()) return;
    if (Dialog* owner = dialog()) {
        // group returns a copy, so the set_checked calls inside the loop work on a stable list.
        // The dynamic_cast skips members of the group that are not radios.
        for (BoxBase* member : owner->group(group_name())) {
            auto* radio = dynamic_cast<Radio*>(member);
            if (radio && radio != this && radio->checked()) radio->set_checked(false);
        }
    }
    // Without a dialog there is no group to clear, and the radio just checks itself.
    set_checked(true);
    invoke_click();
}

}  // namespace ui::qt
