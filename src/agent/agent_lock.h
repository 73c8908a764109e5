// The claim of one agent on an application-data folder: an flock on
// FOLDER/agent.lock, held for the agent's life, with the holder's pid and
// front named inside so that a second agent can say who runs.
#pragma once

#include <sys/types.h>

#include <stdexcept>
#include <string>

namespace backup {

// Another agent holds the folder.
class AgentBusy : public std::runtime_error {
  public:
    AgentBusy(const std::string& folder, pid_t holder, std::string front);
    pid_t holder;       // 0 when the holder wrote nothing yet
    std::string front;  // empty when not recorded
};

class AgentLock {
  public:
    // Takes the lock at once or throws AgentBusy; throws std::system_error
    // when the file cannot be opened.
    AgentLock(const std::string& folder, const std::string& front);
    ~AgentLock();
    AgentLock(const AgentLock&) = delete;
    AgentLock& operator=(const AgentLock&) = delete;

  private:
    int fd_ = -1;
};

}  // namespace backup
