// The repository lock as the desktop program meets it: the folder lock
// policy of the process (shared folders as repo.xml allows) and the notice
// the command line also gives when a repository that cannot be written is
// read without the lock, said once per folder through notice().
#pragma once

#include <QObject>
#include <QString>
#include <set>

#include "src/platform/folder_lock.h"

namespace app {

class LockNotices : public QObject {
    Q_OBJECT

  public:
    // Installs the policy; the one before comes back at destruction, so this
    // must outlive every thread that opens a repository.
    explicit LockNotices(bool allow_shared_folder);
    ~LockNotices() override;

    static QString unlocked_text(const QString& folder);

  signals:
    // On the GUI thread, whichever thread opened the repository.
    void notice(const QString& text);

  private:
    void unlocked(const QString& folder);

    backup::FolderLockPolicy previous_;
    std::set<QString> told_;
};

}  // namespace app
