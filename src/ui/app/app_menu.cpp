#include "ui/app/app_menu.h"

#include "platform/core/localization.h"
#include "ui/qt/combo_box_wheel.h"
#include "ui/reader/tomelet_commands.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include <utility>
#include <vector>

namespace tomelet {

namespace {
QString text(std::string_view japanese) { return QString::fromStdString(localized(japanese)); }

const QKeySequence kQuitKey(Qt::CTRL | Qt::Key_Q);
const QKeySequence kCloseKey(Qt::CTRL | Qt::Key_W);
// Free in every window: Ctrl+L goes to a page, Ctrl+Alt+L turns the ruler on.
const QKeySequence kShowLibraryKey(Qt::CTRL | Qt::SHIFT | Qt::Key_L);

// The windows without the menu (Settings, the shortcut list): Ctrl+Q quits
// from them as from the others, Ctrl+W closes them (a dialog keeps its own
// ways). One filter for the application, made with the first menu; a window
// with the menu's own items leaves the keys to them.
class WindowKeysWithoutMenu final : public QObject {
public:
    explicit WindowKeysWithoutMenu(QObject* parent) : QObject(parent) { setObjectName(QStringLiteral("app-window-keys")); }

    // Each window with the menu gives the way to quit; any that is left serves.
    void add(QObject* window, std::function<void()> quit) {
        std::erase_if(quits_, [](const auto& entry) { return entry.first.isNull(); });
        quits_.emplace_back(window, std::move(quit));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const QKeySequence pressed(key->keyCombination());
        if (pressed != kQuitKey && pressed != kCloseKey) return false;
        QWidget* window = widget->window();
        if (!window || window->windowType() == Qt::Popup || window->findChild<QAction*>(QStringLiteral("app-quit-action")))
            return false;
        // A dialog (a sheet with an edit under way) closes by its own buttons and Esc.
        if (pressed == kCloseKey && qobject_cast<QDialog*>(window)) return false;
        if (pressed == kQuitKey) {
            for (const auto& [owner, quit] : quits_) {
                if (owner && quit) {
                    quit();
                    break;
                }
            }
        } else {
            window->close();
        }
        return true;
    }

private:
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> quits_;
};

void installWindowKeys(QMainWindow& window, const AppMenuActions& actions) {
    if (!qApp) return;
    auto* keys = qApp->findChild<WindowKeysWithoutMenu*>(QStringLiteral("app-window-keys"), Qt::FindDirectChildrenOnly);
    if (!keys) {
        keys = new WindowKeysWithoutMenu(qApp);
        qApp->installEventFilter(keys);
    }
    keys->add(&window, actions.quit);
}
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
    auto* close = menu->addAction(text("ウィンドウを閉じる"));
    close->setObjectName(QStringLiteral("app-close-window-action"));
    close->setShortcut(kCloseKey);
    QObject::connect(close, &QAction::triggered, &window, [&window] { window.close(); });
    auto* quit = menu->addAction(text("Tomeletを終了"));
    quit->setObjectName(QStringLiteral("app-quit-action"));
    quit->setShortcut(kQuitKey);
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
    if (actions.showLibrary) {
        auto* windows = new QMenu(text("ウインドウ"), &window);
        windows->setObjectName(QStringLiteral("app-menu-window"));
        auto* library = windows->addAction(text("ライブラリ"));
        library->setObjectName(QStringLiteral("app-show-library-action"));
        library->setShortcut(kShowLibraryKey);
        QObject::connect(library, &QAction::triggered, &window, [show = actions.showLibrary] { show(); });
        QAction* help = nullptr;
        for (auto* action : bar->actions())
            if (action->menu() && action->menu()->objectName() == QLatin1String("reader-menu-help")) help = action;
        if (help)
            bar->insertMenu(help, windows);
        else
            bar->addMenu(windows);
    }
    installWindowKeys(window, actions);
    installFocusedComboBoxWheel();
    return menu;
}

} // namespace tomelet
