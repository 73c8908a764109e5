// What keeps a repository folder ours while its parts are open: the folder
// passed its checks, no other object of this process has it (an in-process
// registration, waited for) and no other process has it (the folder lock).
// The pack store and the catalogue share one hold, so the folder is let go
// only after both closed their files. A read-only open of a folder that
// cannot be written and has no lock file goes on without the lock and says
// so through the lock policy.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "rtl/tstring.h"
#include "src/platform/folder_lock.h"
#include "src/repository/repo_folder.h"

namespace backup {

// The folders one registry has open: a second object for a locator waits
// until the first has closed its files (the registry forgets an object when
// its last holder lets go, before its destructor ends). Two registries in
// one process do not share it; the folder lock keeps them apart.
class OpenFolders {
  public:
    OpenFolders() = default;
    OpenFolders(const OpenFolders&) = delete;
    OpenFolders& operator=(const OpenFolders&) = delete;

    // Adapter for a LocalRepo made outside any registry (tests, benchmarks):
    // they share this one, as every open did before registries were objects.
    static OpenFolders& unowned();

  private:
    friend class FolderHold;
    bool try_insert(const std::string& locator);
    void erase(const std::string& locator);

    std::mutex mutex_;
    std::set<std::string> locators_;
};

class FolderHold {
  public:
    FolderHold(const std::string& locator, const std::string& folder, FolderUse use,
               bool read_only, Env& env = Env::posix(),
               OpenFolders& open_folders = OpenFolders::unowned());
    FolderHold(const FolderHold&) = delete;
    FolderHold& operator=(const FolderHold&) = delete;

    const std::string& folder() const { return folder_; }
    // True while another process waits for this folder.
    bool others_waiting() const { return folder_lock_.others_waiting(); }

  private:
    class Registration {
      public:
        Registration(OpenFolders& folders, const std::string& locator);
        ~Registration();
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

      private:
        OpenFolders& folders_;
        std::string locator_;
    };

    std::string folder_;
    Registration registration_;
    FolderLock folder_lock_;
};

}  // namespace backup
