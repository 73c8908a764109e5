// The claim of one agent on an application-data folder: an flock on
// FOLDER/agent.lock, held for the agent's life, with the holder's pid and
// front named inside so that a second agent can say who runs.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "src/base/exception.h"
#include "src/platform/env.h"

namespace backup {

// Another agent holds the folder; the message names it and its holder.
class AgentBusy : public Exception {
  public:
    AgentBusy(const std::string& folder, pid_t holder, std::string front, const char* file,
              int line);
    pid_t holder;       // 0 when the holder wrote nothing yet
    std::string front;  // empty when not recorded
};

// The agent that holds `folder` now, as its lock file records it; none
// when no live process does. Takes no lock, so it never keeps an agent
// from starting.
struct AgentHolder {
    pid_t pid = 0;
    std::string front;
};
std::optional<AgentHolder> running_agent(const std::string& folder, Env& env = Env::posix());

class AgentLock {
  public:
    // Takes the lock at once or throws AgentBusy; throws os_error naming
    // the file when it cannot be opened or locked.
    AgentLock(const std::string& folder, const std::string& front, Env& env = Env::posix());
    ~AgentLock();
    AgentLock(const AgentLock&) = delete;
    AgentLock& operator=(const AgentLock&) = delete;

  private:
    Env& env_;
    int fd_ = -1;
};

}  // namespace backup
