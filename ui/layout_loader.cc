/*
 * Turns a UTF-8 XML layout into a tree of boxes by depth-first recursion. For each element it
 * finds a factory, creates the box under its parent and passes the attributes. Then it passes the
 * text, property elements and child elements, and calls on_loaded last. The resource and dialog
 * functions wrap this and return null when any step fails.
 */
#include "ui/layout_loader.h"

#include <pugixml.hpp>
#include <string_view>

#include "ui/class_registry.h"
#include "ui/dialog.h"
#include "ui/resources.h"

namespace ui {
namespace {

QString utf16(const char* text) {
    return QString::fromUtf8(text);
}

// Attributes starting with "ui_", such as "ui_class", steer the loader and are never passed to the
// box.
bool reserved_attribute(std::string_view name) {
    return name.starts_with("ui_");
}

bool is_text(const pugi::xml_node& node) {
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

std::unique_ptr<Box> load_element(const pugi::xml_node& element, Box* parent) {
    // A "ui_class" attribute overrides the element name as the class looked up.
    const pugi::xml_attribute program_class = element.attribute("ui_class");
    const QString class_name = utf16(program_class ? program_class.value() : element.name());
    const BoxFactory factory = find_class(class_name);
    if (!factory) return nullptr;  // dropped with everything inside it

    std::unique_ptr<Box> box = factory();
    // create runs before any attribute so the box exists under its parent. attributes_done then
    // marks that all attributes have arrived, before text and children.
    box->create(parent, element);
    for (const pugi::xml_attribute& attribute : element.attributes())
        if (!reserved_attribute(attribute.name()))
            box->set_attribute_by_name(utf16(attribute.name()), utf16(attribute.value()));
    box->attributes_done();

    for (const pugi::xml_node& node : element.children()) {
        if (is_text(node)) {
            // Text pieces are appended in document order, so text split by comments or CDATA
            // sections joins into one string.
            box->set_text(box->text() + utf16(node.value()));
        } else if (node.type() == pugi::node_element) {
            // An element name containing a dot is handed to the box as a property instead of being
            // built as a child.
            if (std::string_view(node.name()).find('.') != std::string_view::npos)
                box->add_property(utf16(node.name()), node);
            else if (std::unique_ptr<Box> child = load_element(node, box.get()))
                box->add_child(std::move(child));  // a child not taken is destroyed here
        }
    }
    box->on_loaded();
    return box;
}

}  // namespace

std::unique_ptr<Box> load_layout(QStringView resource_name, Box* parent) {
    const std::optional<QByteArray> document = read_resource(resource_name);
    if (!document) return nullptr;
    return load_layout_xml(*document, parent);
}

std::unique_ptr<Box> load_layout_xml(const QByteArray& document, Box* parent) {
    pugi::xml_document tree;
    if (!tree.load_buffer(document.constData(), static_cast<size_t>(document.size()),
                          pugi::parse_default, pugi::encoding_utf8))
        return nullptr;
    return load_element(tree.document_element(), parent);
}

std::unique_ptr<Dialog> load_dialog(QStringView resource_name, Box* parent) {
    std::unique_ptr<Box> root = load_layout(resource_name, parent);
    auto* dialog = dynamic_cast<Dialog*>(root.get());
    if (!dialog) return nullptr;
    // Ownership moves from the Box pointer to the Dialog pointer; without release the object would
    // be deleted twice. When the cast fails, root deletes the loaded tree.
    root.release();
    return std::unique_ptr<Dialog>(dialog);
}

bool run_dialog(QStringView resource_name, Box* parent) {
    const std::unique_ptr<Dialog> dialog = load_dialog(resource_name, parent);
    // A run_modal result of 1 counts as OK; a failed load counts as not OK.
    return dialog && dialog->run_modal() == 1;
}

}  // namespace ui
