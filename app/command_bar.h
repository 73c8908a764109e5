// A ribbon-like command bar: the application button "Stowbox" (exit, the
// style menu, about, start with the desktop) beside one category "Common"
// whose panels "Backup", "Repository" and "Help" hold large buttons.
#pragma once

#include <QTabWidget>

#include "app/commands.h"

namespace app {

class CommandBar : public QTabWidget {
    Q_OBJECT

  public:
    CommandBar(Commands& commands, QWidget* parent = nullptr);

  private:
    QWidget* panel(const QString& title, std::initializer_list<QAction*> actions);
};

}  // namespace app
