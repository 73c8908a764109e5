/*
 * Registers FixedBox as "Fixed" for the layout loader and sizes it from its WxH text.
 */
#include "tests/ui/fixed_box.h"

#include "ui/class_registry.h"

namespace ui_test {
namespace {

const ui::ClassRegistration kFixed("Fixed", ui::make_box<FixedBox>);

}  // namespace

void FixedBox::measure_content(int available_width, int available_height) {
    (void)available_width;
    (void)available_height;
    // A missing or non-numeric part measures as 0.
    const QStringList parts = text().split(u'x');
    set_measured_size(parts.value(0).toInt(), parts.value(1).toInt());
}

}  // namespace ui_test
