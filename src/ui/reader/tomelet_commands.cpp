/*
 * Creates one action for each command id, puts the same actions into the menus of each installed
 * window, and matches their state to the reader in front. Choosing a reader item asks the tracker
 * for the current reader, gets a new command bundle from it and runs one entry. Paging and first
 * or last page go to an editable text widget instead when it has the focus. State is set by
 * refresh(), which runs when the tracker reports a change, when a menu opens, after a reader
 * command has run and after an install.
 */
#include "ui/reader/tomelet_commands.h"

#include "platform/core/localization.h"
#include "reader/reader_shortcut.h"
#include "ui/reader/reader_shortcut_key_sequence.h"
#include "ui/reader/reader_view.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace tomelet {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
using State = ReaderSpeechController::State;

// The item ids of each menu, in order; "" is a separator.
const std::vector<std::string> kEditItems{"search", "bookmark"};
// An id listed here must also be passed to make() in the constructor: install() looks it up with
// at(), which throws for an unknown id.
const std::vector<std::string> kViewItems{"zoom-in",  "zoom-out", "fit-page", "",        "next-page", "previous-page",
                                          "first-page", "last-page", "go-to-page", "back", "forward",     "",
                                          "full-screen"};
const std::vector<std::string> kReadingItems{"contents",          "notebook",     "",
                                             "toggle-speech",     "stop-speech",  "next-sentence",
                                             "previous-sentence", "",             "toggle-ruler",
                                             "ruler-next-line",   "ruler-previous-line"};
const std::vector<std::string> kHelpItems{"shortcut-list"};

} // namespace

TomeletCommands::TomeletCommands(std::function<void(const std::string&)> openWindow, QObject* parent)
    : QObject(parent), openWindow_(std::move(openWindow)) {
    // Made first, because the display commands take the tracker by reference.
    tracker_ = new ActiveReaderTracker(this);
    display_ = new ReaderDisplayCommands(*tracker_, this);

    make("search", [](ReaderCommandActions& a) { a.activateSearch(); });
    make("bookmark", [](ReaderCommandActions& a) { a.toggleBookmark(); });
    make("zoom-in", [](ReaderCommandActions& a) { a.zoom(ReaderZoomAction::zoomIn); });
    make("zoom-out", [](ReaderCommandActions& a) { a.zoom(ReaderZoomAction::zoomOut); });
    make("fit-page", [](ReaderCommandActions& a) { a.zoom(ReaderZoomAction::fit); });
    make("next-page", [](ReaderCommandActions& a) { a.nextPage(); });
    make("previous-page", [](ReaderCommandActions& a) { a.previousPage(); });
    make("first-page", [](ReaderCommandActions& a) { a.goToFirstPage(); });
    make("last-page", [](ReaderCommandActions& a) { a.goToLastPage(); });
    make("go-to-page", [](ReaderCommandActions& a) { a.goToPage(); });
    make("back", [](ReaderCommandActions& a) { a.goBack(); });
    make("forward", [](ReaderCommandActions& a) { a.goForward(); });
    // The entry is unset for a book without sections. The menu item is disabled then, but the
    // reader in front may have changed since the last refresh, so it is tested again here.
    make("contents", [](ReaderCommandActions& a) {
        if (a.showContents) (*a.showContents)();
    });
    make("notebook", [](ReaderCommandActions& a) { a.toggleNotebook(); });
    make("toggle-speech", [](ReaderCommandActions& a) { a.toggleSpeech(); });
    make("stop-speech", [](ReaderCommandActions& a) { a.stopSpeech(); });
    make("next-sentence", [](ReaderCommandActions& a) { a.nextSentence(); });
    make("previous-sentence", [](ReaderCommandActions& a) { a.previousSentence(); });
    // Whatever the check reports: the check follows the reader's next state.
    make("toggle-ruler", [](ReaderCommandActions& a) { a.toggleRuler(); })->setCheckable(true);
    make("ruler-next-line", [](ReaderCommandActions& a) { a.rulerNextLine(); });
    make("ruler-previous-line", [](ReaderCommandActions& a) { a.rulerPreviousLine(); });

    // The two items that need no reader.
    auto* fullScreen = make("full-screen", {});
    connect(fullScreen, &QAction::triggered, this, [] {
        QWidget* window = QApplication::activeWindow();
        if (!window) return;
        // Flips the full-screen bit and keeps the others, so a maximized window returns to
        // maximized: 2 becomes 6 on entering and 2 again on leaving.
        window->setWindowState(window->windowState() ^ Qt::WindowFullScreen);
    });
    auto* shortcuts = make("shortcut-list", {});
    connect(shortcuts, &QAction::triggered, this, [this] {
        if (openWindow_) openWindow_(kShortcutWindow);
    });

    // Comes after the last make(), because refresh() looks up "toggle-speech" and "toggle-ruler"
    // with at().
    trackerChanged_ = tracker_->changed.connect([this] { refresh(); });
    refresh();
}

// The tracker is a child object and outlives this object's own members during destruction.
// Disconnecting here keeps a late change signal from calling refresh() on an action map that is
// gone.
TomeletCommands::~TomeletCommands() { trackerChanged_.disconnect(); }

// Takes title and key from the shortcut table, files the action under its id and, when `run` is
// set, wires it to the front reader. The returned action belongs to this object.
QAction* TomeletCommands::make(const std::string& id, std::function<void(ReaderCommandActions&)> run) {
    const auto& shortcut = ReaderShortcut::withId(id);
    auto* action = new QAction(qs(shortcut.title), this);
    action->setObjectName(QStringLiteral("reader-menu-") + qs(id));
    action->setShortcut(readerKeySequence(shortcut));
    // Each window's menu bar carries the items; the keys act in the window in front.
    action->setShortcutContext(Qt::WindowShortcut);
    actions_[id] = action;
    if (run) {
        connect(action, &QAction::triggered, this, [this, id, run = std::move(run)] {
            if (sendToEditableText(id)) return;
            // The reader in front now, not the one the menu was built for.
            auto* reader = tracker_->currentReader();
            if (!reader) return;
            // Made anew for each click, so the entry runs on the reader found just above. Flags
            // such as canGoBack are not looked at here; they only decide what refresh() enables.
            auto actions = reader->commandActions();
            run(actions);
            // A checkable item checks itself on a click; put it back to what the reader shows.
            refresh();
        });
    }
    return action;
}

// An item's shortcut can take a key that was meant for the text being edited, so four ids are
// applied to the text instead. A true result tells the caller to leave the reader alone; read-only
// text and other widgets give false, and the reader gets the command.
bool TomeletCommands::sendToEditableText(const std::string& id) {
    const bool paging = id == "next-page" || id == "previous-page";
    const bool edge = id == "first-page" || id == "last-page";
    if (!paging && !edge) return false;
    QWidget* focus = QApplication::focusWidget();
    if (!focus) return false;
    auto sendKey = [this, focus, &id](Qt::Key key) {
        // A key sent to a widget is offered to the shortcuts first: the item
        // steps aside meanwhile so the key reaches the text.
        QAction* item = actions_.at(id);
        item->setEnabled(false);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        // Delivered before the call returns, so events on the stack are enough and the item is
        // disabled just for these two calls.
        QApplication::sendEvent(focus, &press);
        QApplication::sendEvent(focus, &release);
        // Set to true without saving the earlier value: a disabled item would not have been
        // triggered.
        item->setEnabled(true);
    };
    const Qt::Key pageKey = id == "next-page" ? Qt::Key_PageDown : Qt::Key_PageUp;
    if (auto* field = qobject_cast<QLineEdit*>(focus)) {
        if (field->isReadOnly()) return false;
        // A one-line field gets the page key as well, and the command counts as handled whatever
        // the field does with it.
        if (paging) {
            sendKey(pageKey);
        } else if (id == "first-page") {
            // False moves the cursor without extending a selection, here and for the end of the
            // field.
            field->home(false);
        } else {
            field->end(false);
        }
        return true;
    }
    // Generic because QTextEdit and QPlainTextEdit both have moveCursor() but share no base class
    // that declares it. That is also why each is cast separately below.
    auto moveText = [&](auto* text) {
        if (paging) {
            sendKey(pageKey);
        } else {
            text->moveCursor(id == "first-page" ? QTextCursor::Start : QTextCursor::End);
        }
        return true;
    };
    if (auto* text = qobject_cast<QTextEdit*>(focus); text && !text->isReadOnly()) return moveText(text);
    if (auto* text = qobject_cast<QPlainTextEdit*>(focus); text && !text->isReadOnly()) return moveText(text);
    return false;
}

// The windows share the action objects, so one refresh() updates the items in all of them.
void TomeletCommands::install(QMainWindow& window) {
    QMenuBar* bar = window.menuBar();
    auto addMenu = [&](const char* title, const char* identifier, const std::vector<std::string>& items) {
        auto* menu = bar->addMenu(qs(localized(title)));
        menu->setObjectName(QLatin1String(identifier));
        for (const auto& id : items) {
            if (id.empty()) {
                menu->addSeparator();
            } else {
                menu->addAction(actions_.at(id));
            }
        }
        // Titles and states as the front reader stands when the menu opens.
        connect(menu, &QMenu::aboutToShow, this, [this] {
            // Called to bring the tracker up to date, not for its result: refresh() reads reader()
            // instead.
            tracker_->currentReader();
            refresh();
        });
        // Kept as a guarded pointer, since a menu goes away with its window; menus() skips the
        // entries that have become null.
        menus_.emplace_back(menu);
        return menu;
    };
    addMenu("編集", "reader-menu-edit", kEditItems);
    auto* view = addMenu("表示", "reader-menu-view", kViewItems);
    // Comes after the view items have been added, so the display commands follow them in the menu.
    display_->install(*view);
    addMenu("読書", "reader-menu-reading", kReadingItems);
    addMenu("ヘルプ", "reader-menu-help", kHelpItems);
    refresh();
}

// Compares with the title as shown, so the caller passes the localized text. Two installed windows
// give two menus for one title.
std::vector<QMenu*> TomeletCommands::menus(const QString& title) const {
    std::vector<QMenu*> found;
    for (const auto& menu : menus_)
        if (menu && menu->title() == title) found.push_back(menu);
    return found;
}

QString TomeletCommands::speechToggleTitle(const std::optional<ReaderCommandActions>& reader) {
    const bool playing = reader && reader->speechState == State::playing;
    return qs(localized(playing ? "読み上げを一時停止" : "読み上げる"));
}

void TomeletCommands::refresh() {
    std::optional<ReaderCommandActions> reader;
    // One bundle serves the whole pass, so the items agree with each other.
    if (auto* view = tracker_->reader()) reader = view->commandActions();
    const bool present = reader.has_value();
    const bool idle = !present || reader->speechState == State::idle;
    for (const auto& [id, action] : actions_) {
        // The starting rule is that an item needs a reader; the tests below narrow it for ids that
        // need more.
        bool enabled = present;
        if (id == "full-screen" || id == "shortcut-list") {
            enabled = true;
        } else if (present) {
            if (id == "next-page" || id == "previous-page") enabled = reader->canTurnPages;
            if (id == "back") enabled = reader->canGoBack;
            if (id == "forward") enabled = reader->canGoForward;
            if (id == "contents") enabled = reader->showContents.has_value();
            if (id == "stop-speech" || id == "next-sentence" || id == "previous-sentence") enabled = !idle;
            // Reading aloud and stepping the ruler exclude each other. With the ruler on and
            // speech playing, "next-sentence" is enabled and "ruler-next-line" is not; once speech
            // is idle it is the other way round.
            if (id == "ruler-next-line" || id == "ruler-previous-line") enabled = reader->rulerEnabled && idle;
        }
        action->setEnabled(enabled);
    }
    actions_.at("toggle-speech")->setText(speechToggleTitle(reader));
    // Setting the check from code does not emit triggered, so this cannot run the ruler command.
    actions_.at("toggle-ruler")->setChecked(present && reader->rulerEnabled);
    display_->refresh();
}

} // namespace tomelet
