// The program's commands as actions, shared by the command bar, the tray
// menu and the keyboard. The main window connects and enables them.
#pragma once

#include <QAction>
#include <QActionGroup>
#include <QObject>
#include <map>

namespace app {

// The size the command bar draws its icons at.
inline constexpr int kBarIconSize = 32;

struct Commands {
    explicit Commands(QObject* owner);

    QAction* new_backup;
    QAction* remove;
    QAction* backup_now;
    QAction* backup_with_note;  // a one-off backup of the selected task's path, with a note
    QAction* recover_now;
    QAction* repo_setup;
    QAction* repo_browse;
    QAction* search;
    QAction* about;
    QAction* exit;
    QAction* show_main;
    QAction* autostart;  // start with the desktop session
    QActionGroup* looks;
    std::map<int, QAction*> look;  // 215-219
};

}  // namespace app
