#include "ui/app/app_menu.h"

#include "platform/core/localization.h"
#include "ui/reader/tomelet_commands.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace tomelet {

namespace {
QString text(std::string_view japanese) { return QString::fromStdString(localized(japanese)); }
} // namespace

QMenu* installAppMenu(QMainWindow& window, const AppMenuActions& actions) {
    auto* menu = new QMenu(QStringLiteral("Tomelet"), &window);
    menu->setObjectName(QStringLiteral("app-menu"));
    auto* settings = menu->addAction(text("設定…"));
    settings->setObjectName(QStringLiteral("app-settings-action"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings->setMenuRole(QAction::PreferencesRole);
    QObject::connect(settings, &QAction::triggered, &window, [open = actions.openSettings] {
        if (open) open();
    });
    menu->addSeparator();
    auto* quit = menu->addAction(text("Tomeletを終了"));
    quit->setObjectName(QStringLiteral("app-quit-action"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    QObject::connect(quit, &QAction::triggered, &window, [leave = actions.quit] {
        if (leave) leave();
    });
    auto* bar = window.menuBar();
    auto existing = bar->actions();
    if (existing.isEmpty())
        bar->addMenu(menu);
    else
        bar->insertMenu(existing.first(), menu);
    if (actions.commands) actions.commands->install(window);
    return menu;
}

} // namespace tomelet
