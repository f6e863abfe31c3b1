// The application's own menu, first in the menu bar of the main window and of
// every reader window: the Settings window and the one way to quit.
#pragma once

#include <functional>

class QMainWindow;
class QMenu;

namespace tomelet {

struct AppMenuActions {
    std::function<void()> openSettings;
    std::function<void()> quit;
};

// Adds the "Tomelet" menu to the window's menu bar and returns it.
QMenu* installAppMenu(QMainWindow& window, const AppMenuActions& actions);

} // namespace tomelet
