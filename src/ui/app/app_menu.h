// The application's own menu, first in the menu bar of the main window and of
// every reader window: the Settings window, closing the window and the one
// way to quit (Ctrl+Q from every window of the application). The
// reader's menus follow it when the application gives its commands.
#pragma once

#include <functional>

class QMainWindow;
class QMenu;

namespace tomelet {

class TomeletCommands;

struct AppMenuActions {
    std::function<void()> openSettings;
    std::function<void()> quit;
    // The application's one set of reader commands; none leaves them out.
    TomeletCommands* commands = nullptr;
};

// Adds the "Tomelet" menu to the window's menu bar, then the reader's menus
// when there are commands, and returns the "Tomelet" menu.
QMenu* installAppMenu(QMainWindow& window, const AppMenuActions& actions);

} // namespace tomelet
