/*
 * Gives every box its shared behaviour: attributes set from layout text, measurement with margin,
 * padding, border and size limits, typed values such as fonts and the click callback, and
 * radio-group membership. Text attributes arrive by name, are interned to an id and dispatched by
 * `set_attribute`; size text that fails to parse leaves the old value. Font attributes are stored
 * as separate values and combined into one font value, which `effective_font` looks up from this
 * box toward the root. A group is registered with the nearest dialog found through the parents and
 * dropped on rejoining or destruction.
 */
#include "ui/box_base.h"

#include <QPainter>
#include <algorithm>

#include "ui/attribute.h"
#include "ui/box.h"
#include "ui/dialog.h"
#include "ui/font.h"

namespace ui {

// Unregisters from the owning dialog's group so it keeps no pointer to a destroyed box.
BoxBase::~BoxBase() {
    leave_group();
}

// The base only records the parent and ignores the element, and always succeeds.
bool BoxBase::create(Box* parent, const pugi::xml_node& element) {
    (void)element;
    parent_ = parent;
    return true;
}

void BoxBase::set_text(const QString& text) {
    text_ = text;
}

QString BoxBase::text() const {
    return text_;
}

void BoxBase::draw_background(QPainter& painter) {
    // Fills the whole box in its own coordinates, and only when `background_` is set.
    if (background_) painter.fillRect(QRect(0, 0, w_, h_), Qt::white);
}

void BoxBase::add_property(QStringView name, const pugi::xml_node& element) {
    (void)name;
    (void)element;
}

void BoxBase::set_attribute(int id, const QString& value) {
    switch (id) {
        case attr::disabled:
            // Only the exact texts "true" and "false" change the state; any other text, such as
            // "maybe", is ignored.
            if (value == u"true") set_disabled(true);
            if (value == u"false") set_disabled(false);
            break;
        case attr::group:
            join_group(value);
            break;
        case attr::height:
            set_size(height_, value);
            break;
        case attr::margin:
            set_sides(margin_, value);
            break;
        case attr::margin_bottom:
            set_size(margin_.bottom, value);
            break;
        case attr::margin_left:
            set_size(margin_.left, value);
            break;
        case attr::margin_right:
            set_size(margin_.right, value);
            break;
        case attr::margin_top:
            set_size(margin_.top, value);
            break;
        case attr::min_height:
            set_size(min_height_, value);
            break;
        case attr::min_width:
            set_size(min_width_, value);
            break;
        case attr::name:
            name_ = value;
            break;
        case attr::padding:
            set_sides(padding_, value);
            break;
        case attr::text:
            set_text(value);
            break;
        case attr::width:
            set_size(width_, value);
            break;
        default:  // accepted and ignored here; the classes that use them handle the rest
            break;
    }
}

void BoxBase::set_attribute_by_name(QStringView name, const QString& value) {
    const int id = attr::intern(name);
    // Names outside the table (intern gives -1) go no further here.
    if (id >= 0) set_attribute(id, value);
}

void BoxBase::draw(QPainter& painter, const QRect& clip) {
    (void)clip;
    draw_background(painter);
    draw_content(painter);
}

void BoxBase::set_rect(const QRect& rect) {
    x_ = rect.x();
    y_ = rect.y();
    // A box sized to its content keeps its measured width or height; otherwise the given rect
    // decides.
    if (width_ != kSizeContent) w_ = rect.width();
    if (height_ != kSizeContent) h_ = rect.height();
}

// The base has no children, so it hands the child straight back and takes no ownership.
std::unique_ptr<Box> BoxBase::add_child(std::unique_ptr<Box> child) {
    return child;
}

Box* BoxBase::find(QStringView name) {
    // The base compares only its own name.
    return name_ == name ? as_box() : nullptr;
}

void BoxBase::measure_content(int available_width, int available_height) {
    (void)available_width;
    (void)available_height;
    w_ = 0;
    h_ = 0;
}

void BoxBase::attribute_changed(int id) {
    if (attr::is_font_description(id)) update_font();
}

void BoxBase::update_font() {
    // A combined font exists only while at least one font description value is stored; otherwise
    // it is removed so `effective_font` falls through to the parent.
    bool described = false;
    for (int id = attr::font_family; id <= attr::font_weight; ++id)
        described = described || values_.count(id) != 0;
    if (!described) {
        remove_value(attr::font);
        return;
    }
    const QString* family = value<QString>(attr::font_family);
    const double* points = value<double>(attr::font_size);
    const FontStyle* style = value<FontStyle>(attr::font_style);
    // A missing family or size is passed as an empty string and 0; the font is italic only when
    // the style is italic.
    set_value(attr::font, Any::of(qt::make_font(family ? *family : QString(), points ? *points : 0,
                                                style && *style == FontStyle::italic)));
}

void BoxBase::measure(int available_width, int available_height) {
    w_ = 0;
    h_ = 0;
    const int frame_w =
        pixels(padding_.left) + pixels(padding_.right) + border_.left + border_.right;
    const int frame_h =
        pixels(padding_.top) + pixels(padding_.bottom) + border_.top + border_.bottom;
    // A positive fixed width is the content width; otherwise the width is what is available after
    // margins and frame. For example, available 300 less margins 10+10, padding 5+5 and border 1+1
    // gives 268.
    const int inner_w =
        width_ > 0 ? width_
                   : available_width - pixels(margin_.left) - pixels(margin_.right) - frame_w;
    const int inner_h =
        height_ > 0 ? height_
                    : available_height - pixels(margin_.top) - pixels(margin_.bottom) - frame_h;
    measure_content(inner_w, inner_h);
    if (width_ > 0) w_ = width_;
    if (height_ > 0) h_ = height_;
    // Clamping happens before the frame is added, so min and max limit the content size, not the
    // outer size.
    w_ = std::min(std::max(w_, min_width_), max_width_);
    h_ = std::min(std::max(h_, min_height_), max_height_);
    w_ += frame_w;
    h_ += frame_h;
}

void BoxBase::set_max_size(int max_width, int max_height) {
    max_width_ = max_width;
    max_height_ = max_height;
}

void BoxBase::set_value(int id, Any value) {
    values_[id] = std::move(value);
}

void BoxBase::remove_value(int id) {
    values_.erase(id);
}

void BoxBase::set_font_family(const QString& family) {
    set_value(attr::font_family, Any::of(family));
    notify_attribute(attr::font_family);
}

void BoxBase::set_font_size(double points) {
    set_value(attr::font_size, Any::of(points));
    notify_attribute(attr::font_size);
}

void BoxBase::set_font_style(FontStyle style) {
    set_value(attr::font_style, Any::of(style));
    notify_attribute(attr::font_style);
}

void BoxBase::set_font_weight(int weight) {
    set_value(attr::font_weight, Any::of(weight));
    notify_attribute(attr::font_weight);
}

QFont BoxBase::effective_font() const {
    // The first font value found, starting at this box and moving up the parents, wins; with none
    // anywhere a default QFont is returned.
    for (const BoxBase* box = this; box; box = box->parent_)
        if (const QFont* font = box->value<QFont>(attr::font)) return *font;
    return QFont();
}

void BoxBase::set_click(Callback callback) {
    set_value(attr::click, Any::of(std::move(callback)));
}

void BoxBase::invoke_click() const {
    const Callback* callback = value<Callback>(attr::click);
    if (!callback || !*callback) return;
    const Callback call = *callback;  // the callback may replace itself
    call();
}

Dialog* BoxBase::dialog() {
    // Returns the nearest Dialog, counting this box itself.
    for (BoxBase* box = this; box; box = box->parent_)
        if (auto* found = dynamic_cast<Dialog*>(box)) return found;
    return nullptr;
}

Box* BoxBase::as_box() {
    return static_cast<Box*>(this);
}

const Box* BoxBase::as_box() const {
    return static_cast<const Box*>(this);
}

QRect BoxBase::inner_rect() const {
    const int left = pixels(padding_.left);
    const int top = pixels(padding_.top);
    // The origin is offset by padding only, while width and height also drop the border. For
    // example, w 100 with padding 5+5 and border 1+1 gives width 88.
    const int width = w_ - left - pixels(padding_.right) - border_.left - border_.right;
    const int height = h_ - top - pixels(padding_.bottom) - border_.top - border_.bottom;
    return QRect(left, top, width, height);
}

void BoxBase::join_group(const QString& group) {
    leave_group();  // a box sits in one group only, so it never outlives a registration
    group_name_ = group;
    // With no dialog above yet, the name is kept but nothing is registered, and `group_owner_`
    // stays null so a later leave does nothing.
    if (Dialog* owner = dialog()) {
        owner->add_to_group(group, this);
        group_owner_ = owner;
    }
}

void BoxBase::leave_group() {
    if (!group_owner_) return;
    group_owner_->remove_from_group(group_name_, this);
    group_owner_ = nullptr;
}

void BoxBase::set_sides(Sides& sides, const QString& value) {
    // The field is assigned only when the text parses, which keeps the previous value on
    // rejection.
    if (const std::optional<Sides> parsed = parse_sides(value)) sides = *parsed;
}

void BoxBase::set_size(int& size, const QString& value) {
    if (const std::optional<int> parsed = parse_size_value(value)) size = *parsed;
}

}  // namespace ui
