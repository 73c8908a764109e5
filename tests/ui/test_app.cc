#include "tests/ui/test_app.h"

namespace ui_test {

QApplication& app() {
    static int argc = 1;
    static char name[] = "ui_test";
    static char* argv[] = {name, nullptr};
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: Qt's own globals may be gone when static objects die at exit.
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

}  // namespace ui_test
