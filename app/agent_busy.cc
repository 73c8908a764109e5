/*
 * Builds the warning shown when another front already holds the agent: who holds it, then advice
 * to stop that front.
 */
#include "app/agent_busy.h"

#include <QCoreApplication>

namespace app {

QString agent_busy_text(const backup::AgentBusy& busy) {
    // A holder of 0 names no process; otherwise holder 4711 with an empty front reads "process
    // 4711 (?)".
    const QString holder =
        busy.holder == 0 ? QCoreApplication::translate("AgentBusy", "another program")
                         : QCoreApplication::translate("AgentBusy", "process %1 (%2)")
                               .arg(busy.holder)
                               .arg(QString::fromStdString(busy.front.empty() ? "?" : busy.front));
    return QCoreApplication::translate(
               "AgentBusy",
               "Backups of this installation are already run by %1. Stop it before starting "
               "Stowbox; stowbox-cli commands keep working beside it.")
        .arg(holder);
}

}  // namespace app
