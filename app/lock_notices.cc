/*
 * Installs a folder lock policy whose unlocked callback, whatever thread it runs on, queues the
 * folder to this object's thread; there unlocked() emits the notice once per folder. The policy
 * found at construction is put back at destruction.
 */
#include "app/lock_notices.h"

#include <QCoreApplication>

namespace app {

// previous_ is captured in the initialiser, before the new policy replaces it.
LockNotices::LockNotices(bool allow_shared_folder) : previous_(backup::folder_lock_policy()) {
    backup::FolderLockPolicy policy;
    policy.allow_shared_folder = allow_shared_folder;
    policy.on_unlocked = [this](const std::string& folder) {
        // The folder is converted before queuing, so the queued call owns its own QString.
        QMetaObject::invokeMethod(
            this, [this, folder = QString::fromStdString(folder)] { unlocked(folder); },
            Qt::QueuedConnection);
    };
    backup::set_folder_lock_policy(std::move(policy));
}

LockNotices::~LockNotices() {
    backup::set_folder_lock_policy(previous_);
}

QString LockNotices::unlocked_text(const QString& folder) {
    return QCoreApplication::translate(
               "LockNotices", "%1 cannot be written: reading it without the repository lock")
        .arg(folder);
}

// told_ is touched only here, on this object's thread, so it needs no lock.
void LockNotices::unlocked(const QString& folder) {
    // Once per folder, however often it is opened.
    if (told_.insert(folder).second) emit notice(unlocked_text(folder));
}

}  // namespace app
