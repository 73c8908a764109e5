/*
 * Turns how a one-off backup or a restore ended into an exit status and the words for stderr. Each
 * function tests the outcomes in a fixed order: stopped, then failed, then partly done. A clean
 * end returns the default answer, which is exit 0 with no words.
 */
#include "app/hand_off.h"

#include <QCoreApplication>

#include "src/base/status.h"
#include "src/base/status_text.h"

namespace app {

HandOffAnswer backup_answer(const QString& path, int32_t result, const QString& failure,
                            size_t omissions) {
    // A stop is tested first, so it is never reported as a failure, whatever `failure` holds.
    if (result == backup::stopped)
        return {kExitStopped,
                QCoreApplication::translate("HandOff", "%1: stopped, nothing recorded").arg(path)};
    if (result != backup::ok) {
        // The failure's own words win; the status code's text is used only when none were given,
        // e.g. an empty `failure` gives "backing up /data failed: " followed by
        // status_text(result).
        const QString why =
            failure.isEmpty() ? QString::fromStdString(backup::status_text(result)) : failure;
        return {kExitFailed,
                QCoreApplication::translate("HandOff", "backing up %1 failed: %2").arg(path, why)};
    }
    // Reached only with `result` ok: 5 omissions give exit 3 and "/data: stored; left out or
    // stored with a warning: 5".
    if (omissions != 0)
        return {kExitIncomplete, QCoreApplication::translate(
                                     "HandOff", "%1: stored; left out or stored with a warning: %2")
                                     .arg(path)
                                     .arg(static_cast<qulonglong>(omissions))};
    // Exit 0 and empty words, so nothing is written to stderr.
    return {};
}

HandOffAnswer restore_answer(const QString& path, bool started, int32_t result,
                             const QString& failure) {
    // A dialog closed before any restore ends like a stop (130), and `result` is not looked at.
    if (!started)
        return {kExitStopped,
                QCoreApplication::translate("HandOff", "%1: nothing restored (no version chosen)")
                    .arg(path)};
    if (result == backup::stopped)
        return {kExitStopped,
                QCoreApplication::translate(
                    "HandOff", "%1: stopped; what was restored so far stays in place")
                    .arg(path)};
    if (result != backup::ok) {
        const QString why =
            failure.isEmpty() ? QString::fromStdString(backup::status_text(result)) : failure;
        return {kExitFailed,
                QCoreApplication::translate("HandOff", "restoring %1 failed: %2").arg(path, why)};
    }
    return {};
}

HandOffAnswer usage_answer() {
    // Exit 2.
    return {kExitUsage,
            QCoreApplication::translate("HandOff",
                                        "usage: stowbox [--backup PATH [--note [TEXT]]] "
                                        "[--recover PATH]")};
}

}  // namespace app
