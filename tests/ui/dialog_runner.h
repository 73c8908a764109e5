// Drives a modal dialog from inside its loop: the steps run once the loop is
// up, and a watchdog cancels the dialog should a test leave it open.
#pragma once

#include <QTimer>
#include <functional>

#include "ui/dialog.h"

namespace ui_test {

inline int run_modal_with(ui::Dialog& dialog, const std::function<void()>& steps) {
    QTimer::singleShot(0, steps);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&dialog] { dialog.cancel(); });
    watchdog.start(10000);
    return dialog.run_modal();
}

}  // namespace ui_test
