/*
 * Builds the tab-shaped command bar from the shared Commands actions. It holds a bold corner
 * button with the application menu and one tab whose panels each show a row of large buttons above
 * a dimmed caption. Each button carries its action as the default action, so the button's enabled
 * state, text and icon follow that action.
 */
#include "app/command_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace app {

CommandBar::CommandBar(Commands& commands, QWidget* parent) : QTabWidget(parent) {
    auto* application = new QToolButton(this);
    application->setText(QStringLiteral("Stowbox"));
    application->setPopupMode(QToolButton::InstantPopup);
    application->setAutoRaise(true);
    QFont bold = application->font();
    bold.setBold(true);
    application->setFont(bold);
    auto* menu = new QMenu(application);
    QMenu* looks = menu->addMenu(tr("Style"));
    // The style submenu holds the actions of the exclusive look group, so checking one look
    // unchecks the others.
    looks->addActions(commands.looks->actions());
    menu->addAction(commands.autostart);
    menu->addAction(commands.about);
    menu->addSeparator();
    menu->addAction(commands.exit);
    application->setMenu(menu);
    // In the top-left corner, the button sits before the tab.
    setCornerWidget(application, Qt::TopLeftCorner);

    auto* common = new QWidget(this);
    auto* row = new QHBoxLayout(common);
    row->setContentsMargins(4, 4, 4, 2);
    row->setSpacing(6);
    row->addWidget(panel(tr("Backup"), {commands.new_backup, commands.remove, commands.backup_now,
                                        commands.backup_with_note, commands.recover_now}));
    row->addWidget(
        panel(tr("Repository"), {commands.repo_setup, commands.repo_browse, commands.search}));
    row->addWidget(panel(tr("Help"), {commands.about}));
    row->addStretch();
    addTab(common, tr("Common"));
    // Fixed height, so the bar does not grow taller when the window does.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setDocumentMode(true);
}

QWidget* CommandBar::panel(const QString& title, std::initializer_list<QAction*> actions) {
    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(4, 4, 4, 2);
    column->setSpacing(2);
    auto* buttons = new QHBoxLayout;
    for (QAction* action : actions) {
        auto* button = new QToolButton(frame);
        button->setDefaultAction(action);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIconSize({kBarIconSize, kBarIconSize});
        button->setAutoRaise(true);
        // The shared minimum width keeps buttons with short captions from turning narrow.
        button->setMinimumWidth(64);
        buttons->addWidget(button);
    }
    column->addLayout(buttons);
    auto* label = new QLabel(title, frame);
    label->setAlignment(Qt::AlignCenter);
    // Disabled, the caption is drawn in the palette's disabled text colour.
    label->setEnabled(false);
    column->addWidget(label);
    return frame;
}

}  // namespace app
