/*
 * Builds the program icon from eight bundled PNG resources, one per pixel size.
 */
#include "app/program_icon.h"

namespace app {

QIcon program_icon() {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/app/icons/Stowbox-%1.png").arg(size), QSize(size, size));
    return icon;
}

}  // namespace app
