#include "app/hand_off.h"

#include <QCoreApplication>

#include "src/base/status.h"
#include "src/base/status_text.h"

namespace app {

HandOffAnswer backup_answer(const QString& path, int32_t result, const QString& failure,
                            size_t omissions) {
    auto tr = [](const char* text) { return QCoreApplication::translate("HandOff", text); };
    if (result == backup::stopped)
        return {kExitStopped, tr("%1: stopped, nothing recorded").arg(path)};
    if (result != backup::ok) {
        const QString why =
            failure.isEmpty() ? QString::fromStdString(backup::status_text(result)) : failure;
        return {kExitFailed, tr("backing up %1 failed: %2").arg(path, why)};
    }
    if (omissions != 0)
        return {kExitIncomplete,
                QCoreApplication::translate(
                    "HandOff", "%1: stored, but %n entries were left out or stored with a warning",
                    nullptr, static_cast<int>(omissions))
                    .arg(path)};
    return {};
}

HandOffAnswer usage_answer() {
    return {kExitUsage, QCoreApplication::translate(
                            "HandOff", "usage: stowbox [--backup PATH [--note [TEXT]]] "
                                       "[--recover PATH]")};
}

}  // namespace app
