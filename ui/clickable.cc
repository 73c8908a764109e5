/*
 * Sets the checked flag only for the literal value "checked"; any other value unchecks, and other
 * attributes go to Box.
 */
#include "ui/clickable.h"

#include "ui/attribute.h"

namespace ui {

void Clickable::set_attribute(int id, const QString& value) {
    if (id == attr::checked) return set_checked(value == u"checked");
    Box::set_attribute(id, value);
}

}  // namespace ui
