// The Qt application the toolkit tests run in (offscreen unless told otherwise).
#pragma once

#include <QApplication>

namespace ui_test {

QApplication& app();

}  // namespace ui_test
