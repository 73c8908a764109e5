/*
 * Holds a repository folder for one process. A hold first registers its locator in an OpenFolders
 * set, polling every 100 ms until no other holder has it, then checks the folder and takes the
 * folder lock, in member order. Destruction releases the lock before it erases the registration.
 */
#include "src/repository/folder_hold.h"

#include <chrono>
#include <thread>

#include "src/base/exception.h"
#include "src/platform/interruption.h"
#include "src/platform/report.h"

namespace backup {
namespace {

const std::string& checked_folder(const std::string& folder, FolderUse use, Env& env) {
    check_repo_folder(folder, use, env.folder_lock_policy().allow_shared_folder, env);
    return folder;
}

}  // namespace

OpenFolders& OpenFolders::unowned() {
    static OpenFolders folders;
    return folders;
}

bool OpenFolders::try_insert(const std::string& locator) {
    std::lock_guard<std::mutex> lock(mutex_);
    return locators_.insert(locator).second;
}

void OpenFolders::erase(const std::string& locator) {
    std::lock_guard<std::mutex> lock(mutex_);
    locators_.erase(locator);
}

FolderHold::Registration::Registration(OpenFolders& folders, const std::string& locator)
    : folders_(folders), locator_(locator) {
    // try_insert fails while the locator is still in the set; an interruption request ends the
    // wait with a `stopped` exception.
    while (!folders_.try_insert(locator_)) {
        if (interruption_requested())
            STOWBOX_THROW_MSG(stopped, 0, "stopped waiting for " + locator_);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

FolderHold::Registration::~Registration() {
    folders_.erase(locator_);
}

FolderHold::FolderHold(const std::string& locator, const std::string& folder, FolderUse use,
                       bool read_only, Env& env, OpenFolders& open_folders)
    : folder_(folder),
      registration_(open_folders, locator),
      folder_lock_(env, checked_folder(folder_, use, env), read_only) {
    // Without the lock the open still goes on, but it logs a note and calls the policy's
    // on_unlocked hook when one is set.
    if (folder_lock_.held()) return;
    // Nothing can write a folder we cannot, but a writer through another
    // mount would go unnoticed: the user should know.
    log_note(STOWBOX_MODULE, __LINE__, ("reading without the lock: " + folder_).c_str());
    const FolderLockPolicy policy = env.folder_lock_policy();
    if (policy.on_unlocked) policy.on_unlocked(folder_);
}

}  // namespace backup
