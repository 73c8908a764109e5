// What the program says when another front (the service, `stowbox-cli run`)
// already runs the agent on the same application-data folder.
#pragma once

#include <QString>

#include "src/agent/agent_lock.h"

namespace app {

QString agent_busy_text(const backup::AgentBusy& busy);

}  // namespace app
