#include "app/commands.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStyle>

#include "app/app_look.h"

namespace app {
namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("Commands", text);
}

QAction* make(QObject* owner, const QString& text, QStyle::StandardPixmap icon) {
    auto* action = new QAction(QApplication::style()->standardIcon(icon), text, owner);
    return action;
}

}  // namespace

Commands::Commands(QObject* owner)
    : new_backup(make(owner, tr("New"), QStyle::SP_FileDialogNewFolder)),
      remove(make(owner, tr("Delete"), QStyle::SP_TrashIcon)),
      backup_now(make(owner, tr("Back up now"), QStyle::SP_MediaPlay)),
      recover_now(make(owner, tr("Restore now"), QStyle::SP_BrowserReload)),
      repo_setup(make(owner, tr("Settings"), QStyle::SP_FileDialogDetailedView)),
      repo_browse(make(owner, tr("Browser"), QStyle::SP_DirOpenIcon)),
      search(make(owner, tr("Find files"), QStyle::SP_FileDialogContentsView)),
      about(make(owner, tr("About"), QStyle::SP_MessageBoxInformation)),
      exit(make(owner, tr("Exit"), QStyle::SP_DialogCloseButton)),
      show_main(new QAction(tr("Show main window"), owner)),
      autostart(new QAction(tr("Start with the desktop"), owner)),
      looks(new QActionGroup(owner)) {
    autostart->setCheckable(true);
    looks->setExclusive(true);
    for (int id : kOfferedLooks) {
        QAction* action = looks->addAction(look_name(id));
        action->setCheckable(true);
        action->setData(id);
        look[id] = action;
    }
}

}  // namespace app
