// What a repository folder must be before it is opened: present and holding
// a catalogue (only creation may start from an empty folder, so an unmounted
// drive never silently gets a new repository), and safe from other users:
// owned by us and writable by nobody else, unless the policy allows a shared
// folder.
#pragma once

#include <string>

#include "src/base/exception.h"
#include "src/platform/env.h"

namespace backup {

// A refusal whose message is its reason for the user.
class RepoRefused : public Exception {
  public:
    RepoRefused(std::string reason, const char* file, int line)
        : Exception(Status(failed, 0, std::move(reason)), file, line) {}
};

enum class FolderUse { open, create };

// Throws RepoRefused when `folder` may not be used as asked.
void check_repo_folder(const std::string& folder, FolderUse use, bool allow_shared,
                       Env& env = Env::posix());

// True when the folder's catalogue exists and is not empty.
bool has_catalogue(const std::string& folder, Env& env = Env::posix());
// True when a number-named .pck or .idx lies in the folder.
bool has_packs(const std::string& folder, Env& env = Env::posix());
// True when a crash left a journal that the next writer must roll back.
bool has_hot_journal(const std::string& folder, Env& env = Env::posix());

}  // namespace backup
