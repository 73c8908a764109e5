/*
 * A left-oriented layout built in code from an Edit and a Button. The button runs browse, which
 * passes the mode, the field's text and the owning window to the picker, and writes back a chosen
 * path. Text and the disabled state are forwarded to the two parts, so the layout acts as one
 * field.
 */
#include "ui/edit_browse.h"

#include <pugixml.hpp>

#include "ui/attribute.h"
#include "ui/buttons.h"
#include "ui/edit.h"

namespace ui {
namespace {

// Keeps a window disabled for as long as it lives.
class DisabledWhile {
  public:
    explicit DisabledWhile(QWidget* window) : window_(window) {
        // Only a window that was enabled is remembered, so the destructor re-enables only what
        // this object disabled. QPointer becomes null if the window is deleted in between.
        if (window_ && window_->isEnabled())
            window_->setEnabled(false);
        else
            window_ = nullptr;
    }
    ~DisabledWhile() {
        if (window_) window_->setEnabled(true);
    }
    DisabledWhile(const DisabledWhile&) = delete;
    DisabledWhile& operator=(const DisabledWhile&) = delete;

  private:
    QPointer<QWidget> window_;
};

template <class Part>
Part* add_part(Box* layout, std::unique_ptr<Part> part,
               const std::vector<std::pair<int, QString>>& attributes) {
    // The pointer is taken before ownership moves, since part is empty after the move.
    Part* raw = part.get();
    // A null element means the part gets only the attributes listed here, then attributes_done, in
    // the order loading from an element uses.
    part->create(layout, pugi::xml_node());
    for (const auto& [id, value] : attributes) part->set_attribute(id, value);
    part->attributes_done();
    layout->add_child(std::move(part));
    return raw;
}

}  // namespace

EditBrowse::EditBrowse() : picker_(qt::pick_path) {
    set_orientation(Orientation::left);
}

bool EditBrowse::create(Box* parent, const pugi::xml_node& element) {
    LinearLayout::create(parent, element);
    field_ = add_part(
        as_box(), std::make_unique<Edit>(),
        {{attr::width, QStringLiteral("parent")}, {attr::margin_right, QStringLiteral("5")}});
    button_ =
        add_part(as_box(), std::make_unique<Button>(), {{attr::text, QStringLiteral("选择...")}});
    button_->set_click([this] { browse(); });
    return true;
}

void EditBrowse::set_attribute(int id, const QString& value) {
    if (id != attr::mode) return LinearLayout::set_attribute(id, value);
    // An unknown mode keeps the previous one.
    if (value == u"open_file") mode_ = PickMode::open_file;
    if (value == u"save_file") mode_ = PickMode::save_file;
    if (value == u"folder") mode_ = PickMode::folder;
    if (value == u"folder_file") mode_ = PickMode::folder_file;
}

void EditBrowse::set_text(const QString& text) {
    // Before create there is no field, so text set then is dropped, and text() answers empty.
    if (field_) field_->set_text(text);
}

QString EditBrowse::text() const {
    return field_ ? field_->text() : QString();
}

void EditBrowse::set_disabled(bool disabled) {
    LinearLayout::set_disabled(disabled);
    if (field_) field_->set_disabled(disabled);
    if (button_) button_->set_disabled(disabled);
}

void EditBrowse::browse() {
    // No picker or no field means a click does nothing.
    if (!picker_ || !field_) return;
    qt::Window* host = window_box();
    // The owner is the top-level window of the hosting window box; with no host there is no owner
    // and nothing is disabled.
    QWidget* owner = host ? host->widget()->window() : nullptr;
    std::optional<QString> chosen;
    {
        // The inner scope re-enables the owner as soon as the picker returns, before the text is
        // written.
        const DisabledWhile disabled(owner);
        chosen = picker_(mode_, field_->text(), owner);
    }
    // An empty answer leaves the field's text as it was.
    if (chosen) set_text(*chosen);
}

}  // namespace ui
