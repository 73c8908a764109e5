// The box: the fields every element of a layout carries, its attributes and
// the measure pass. Boxes form a tree; a container owns its children.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <functional>
#include <map>
#include <memory>

#include "ui/any.h"
#include "ui/query.h"
#include "ui/size_value.h"

class QPainter;
namespace pugi {
class xml_node;
}

namespace ui {

class Box;
class Dialog;

using Callback = std::function<void()>;
using SelectCallback = std::function<void(int index)>;

enum class FontStyle { normal, italic };

class BoxBase : public Query {
  public:
    BoxBase() = default;
    BoxBase(const BoxBase&) = delete;
    BoxBase& operator=(const BoxBase&) = delete;
    ~BoxBase() override;

    // Attach to the parent; boxes with a native window create it here.
    virtual bool create(Box* parent, const pugi::xml_node& element);
    // After all attributes and children of the element are loaded.
    virtual void on_loaded() {}
    virtual void close() {}
    virtual void set_text(const QString& text);
    virtual QString text() const;
    virtual void draw_background(QPainter& painter);
    // Property elements ("Class.Property"); ignored unless a class wants them.
    virtual void add_property(QStringView name, const pugi::xml_node& element);
    virtual void set_attribute(int id, const QString& value);
    virtual void set_attribute_by_name(QStringView name, const QString& value);
    // Background, content, then the windowless children, in this box's coordinates.
    virtual void draw(QPainter& painter, const QRect& clip);
    virtual void draw_content(QPainter& painter) { (void)painter; }
    // Arrange: take position and size from the parent.
    virtual void set_rect(const QRect& rect);
    virtual void set_disabled(bool disabled) { disabled_ = disabled; }
    virtual Box* find(QStringView name);
    // The native window is about to go.
    virtual void on_destroy() {}
    // Takes the child, or hands it back when this box has no room for it.
    virtual std::unique_ptr<Box> add_child(std::unique_ptr<Box> child);
    // Sets w and h to the content size for the available inner size.
    virtual void measure_content(int available_width, int available_height);
    virtual void attributes_done() { update_font(); }
    virtual void notify_attribute(int id) { attribute_changed(id); }
    virtual void attribute_changed(int id);
    virtual void update_font();
    virtual void scroll_by(int dx, int dy) {
        (void)dx;
        (void)dy;
    }
    virtual void for_each_child(const std::function<void(Box&)>& visit) { (void)visit; }

    // Measure pass: sets w and h to the outer size for the available size.
    void measure(int available_width, int available_height);

    const QString& name() const { return name_; }
    Box* parent() const { return parent_; }
    int x() const { return x_; }
    int y() const { return y_; }
    int w() const { return w_; }
    int h() const { return h_; }
    QRect rect() const { return QRect(x_, y_, w_, h_); }
    int width_attr() const { return width_; }
    int height_attr() const { return height_; }
    const Sides& margin() const { return margin_; }
    const Sides& border() const { return border_; }
    const Sides& padding() const { return padding_; }
    bool disabled() const { return disabled_; }
    const QString& group_name() const { return group_name_; }
    void set_max_size(int max_width, int max_height);
    void set_background(bool on) { background_ = on; }

    // Typed attribute values, for what code sets (fonts, callbacks).
    void set_value(int id, Any value);
    void remove_value(int id);
    template <class T>
    const T* value(int id) const {
        const auto it = values_.find(id);
        return it == values_.end() ? nullptr : it->second.get<T>();
    }

    void set_font_family(const QString& family);
    void set_font_size(double points);
    void set_font_style(FontStyle style);
    void set_font_weight(int weight);
    // Attribute "font" of the nearest box, itself or an ancestor, that holds one.
    QFont effective_font() const;

    // The click callback (attribute "click"), also bound to a member function.
    void set_click(Callback callback);
    template <class T>
    void bind_click(T* object, void (T::*method)()) {
        set_click([object, method] { (object->*method)(); });
    }
    void invoke_click() const;

    // The nearest dialog, this box or an ancestor.
    Dialog* dialog();

  protected:
    Box* as_box();
    const Box* as_box() const;
    void set_measured_size(int w, int h) {
        w_ = w;
        h_ = h;
    }
    void set_border(const Sides& border) { border_ = border; }
    QRect inner_rect() const;  // content area inside padding and border, in client coordinates
    void join_group(const QString& group);
    void leave_group();

  private:
    void set_sides(Sides& sides, const QString& value);
    void set_size(int& size, const QString& value);

    QString name_;
    QString text_;
    Box* parent_ = nullptr;
    int x_ = 0;
    int y_ = 0;
    int w_ = 0;
    int h_ = 0;
    int width_ = kSizeAuto;
    int height_ = kSizeAuto;
    int min_width_ = kSizeNone;
    int min_height_ = kSizeNone;
    int max_width_ = kSizeUnlimited;
    int max_height_ = kSizeUnlimited;
    Sides margin_;
    Sides border_;
    Sides padding_;
    bool disabled_ = false;
    QString group_name_;
    Dialog* group_owner_ = nullptr;
    bool background_ = false;
    std::map<int, Any> values_;
};

}  // namespace ui
