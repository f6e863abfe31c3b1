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
    // Brings the library window forward (made again when it was closed);
    // given, a "ウインドウ" menu offers it with Ctrl+Shift+L.
    std::function<void()> showLibrary{};
};

// Adds the "Tomelet" menu to the window's menu bar, then the reader's menus
// when there are commands and the "ウインドウ" menu (before "ヘルプ") when the
// library can be shown, and returns the "Tomelet" menu.
QMenu* installAppMenu(QMainWindow& window, const AppMenuActions& actions);

} // namespace tomelet
