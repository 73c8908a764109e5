#include "src/repository/folder_hold.h"

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "src/base/exception.h"
#include "src/platform/interruption.h"
#include "src/platform/report.h"

namespace backup {
namespace {

struct OpenFolders {
    std::mutex mutex;
    std::set<std::string> locators;
};

OpenFolders& open_folders() {
    static OpenFolders folders;
    return folders;
}

const std::string& checked_folder(const std::string& folder, FolderUse use, Env& env) {
    check_repo_folder(folder, use, env.folder_lock_policy().allow_shared_folder, env);
    return folder;
}

}  // namespace

FolderHold::Registration::Registration(const std::string& locator) : locator_(locator) {
    OpenFolders& folders = open_folders();
    while (true) {
        {
            std::lock_guard<std::mutex> lock(folders.mutex);
            if (folders.locators.insert(locator_).second) return;
        }
        if (interruption_requested()) STOWBOX_THROW(stopped, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

FolderHold::Registration::~Registration() {
    std::lock_guard<std::mutex> lock(open_folders().mutex);
    open_folders().locators.erase(locator_);
}

FolderHold::FolderHold(const std::string& locator, const std::string& folder, FolderUse use,
                       bool read_only, Env& env)
    : folder_(folder),
      registration_(locator),
      folder_lock_(env, checked_folder(folder_, use, env), read_only) {
    if (folder_lock_.held()) return;
    // Nothing can write a folder we cannot, but a writer through another
    // mount would go unnoticed: the user should know.
    log_note(STOWBOX_MODULE, __LINE__, ("reading without the lock: " + folder_).c_str());
    const FolderLockPolicy policy = env.folder_lock_policy();
    if (policy.on_unlocked) policy.on_unlocked(folder_);
}

}  // namespace backup
