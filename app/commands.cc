/*
 * Creates each program command once as a QAction owned by the given object, with an icon from the
 * current style sized for the command bar and a keyboard shortcut. It also creates the exclusive
 * group of look actions. The bar, the tray and the window share these pointers, so a change to one
 * action shows wherever that action appears.
 */
#include "app/commands.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStyle>

#include "app/app_look.h"

namespace app {
namespace {

// The bar draws its icons at 32 px. A style icon without that size (the
// open folder has 16 px only) would leave its button shorter than the others
// and its caption out of line: it is scaled up.
QIcon bar_icon(const QIcon& icon) {
    const QSize size(kBarIconSize, kBarIconSize);
    const QPixmap pixmap = icon.pixmap(size);
    // A null pixmap, or one already at least 32 px in both directions, is kept as it is.
    if (pixmap.isNull() || (pixmap.width() >= size.width() && pixmap.height() >= size.height()))
        return icon;
    // A 16 px icon is scaled to 32 px, keeping its aspect ratio.
    return QIcon(pixmap.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

QAction* make(QObject* owner, const QString& text, QStyle::StandardPixmap icon) {
    // The icon is taken from the application style that is current when the action is made.
    return new QAction(bar_icon(QApplication::style()->standardIcon(icon)), text, owner);
}

}  // namespace

Commands::Commands(QObject* owner)
    : new_backup(make(owner, QCoreApplication::translate("Commands", "New"),
                      QStyle::SP_FileDialogNewFolder)),
      remove(make(owner, QCoreApplication::translate("Commands", "Delete"), QStyle::SP_TrashIcon)),
      backup_now(make(owner, QCoreApplication::translate("Commands", "Back up now"),
                      QStyle::SP_MediaPlay)),
      backup_with_note(make(owner, QCoreApplication::translate("Commands", "Back up with a note"),
                            QStyle::SP_FileDialogInfoView)),
      recover_now(make(owner, QCoreApplication::translate("Commands", "Restore now"),
                       QStyle::SP_BrowserReload)),
      repo_setup(make(owner, QCoreApplication::translate("Commands", "Settings"),
                      QStyle::SP_FileDialogDetailedView)),
      repo_browse(
          make(owner, QCoreApplication::translate("Commands", "Browser"), QStyle::SP_DirOpenIcon)),
      search(make(owner, QCoreApplication::translate("Commands", "Find files"),
                  QStyle::SP_FileDialogContentsView)),
      about(make(owner, QCoreApplication::translate("Commands", "About"),
                 QStyle::SP_MessageBoxInformation)),
      exit(make(owner, QCoreApplication::translate("Commands", "Exit"),
                QStyle::SP_DialogCloseButton)),
      show_main(new QAction(QCoreApplication::translate("Commands", "Show main window"), owner)),
      autostart(
          new QAction(QCoreApplication::translate("Commands", "Start with the desktop"), owner)),
      looks(new QActionGroup(owner)) {
    // Keys for the commands of the bar, as its buttons have no key tips.
    new_backup->setShortcut(QKeySequence::New);
    remove->setShortcut(QKeySequence::Delete);
    backup_now->setShortcut(Qt::Key_F5);
    backup_with_note->setShortcut(Qt::SHIFT | Qt::Key_F5);
    recover_now->setShortcut(Qt::CTRL | Qt::Key_R);
    repo_setup->setShortcut(Qt::CTRL | Qt::Key_Comma);
    repo_browse->setShortcut(Qt::CTRL | Qt::Key_B);
    search->setShortcut(QKeySequence::Find);
    about->setShortcut(QKeySequence::HelpContents);
    exit->setShortcut(QKeySequence::Quit);
    // Checkable, so the menu entry shows whether starting with the desktop is on.
    autostart->setCheckable(true);
    // Exclusive: checking one look unchecks the one checked before.
    looks->setExclusive(true);
    for (int id : kOfferedLooks) {
        QAction* action = looks->addAction(look_name(id));
        action->setCheckable(true);
        // The look number in the action's data lets a handler of the group tell which look was
        // picked.
        action->setData(id);
        // Maps each offered number to its action, so the stored look's action can be checked
        // without searching the group.
        look[id] = action;
    }
}

}  // namespace app
