/*
 * Creates one set of actions and puts the same QAction objects into each View menu it is installed
 * in, so a single refresh() updates them in all menu bars. A chosen action finds the front reader,
 * changes its store and then refreshes, which redraws checks, titles and enabled states from that
 * store. No store or tracker signal is connected here, so a change made elsewhere shows after the
 * owner calls refresh() or an item is chosen.
 */
#include "ui/reader/reader_display_commands.h"

#include "platform/core/localization.h"
#include "reader/native_reader_store.h"
#include "reader/reader_shortcut.h"
#include "ui/reader/active_reader_tracker.h"
#include "ui/reader/reader_shortcut_key_sequence.h"
#include "ui/reader/reader_view.h"

#include <QAction>
#include <QMenu>

namespace tomelet {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// These arrays drive the creation, menu order and refresh of the items. A mode missing here gets
// no action, and layoutAction() or fitAction() would throw from at() for it.
constexpr ReaderDisplayMode kLayouts[] = {ReaderDisplayMode::single, ReaderDisplayMode::spread,
                                         ReaderDisplayMode::continuous};
constexpr ReaderFitMode kFits[] = {ReaderFitMode::fitWidth, ReaderFitMode::fitPage, ReaderFitMode::actualSize};

} // namespace

ReaderDisplayCommands::ReaderDisplayCommands(ActiveReaderTracker& tracker, QObject* parent)
    : QObject(parent), tracker_(tracker) {
    // Each action looks up the front reader again when chosen.
    auto onStore = [this](auto act) {
        // `act` is captured by value because the connection outlives the constructor. With no
        // current reader it is skipped, but refresh() still runs to undo the check the click has
        // set.
        return [this, act] {
            if (auto* reader = tracker_.currentReader()) act(reader->store());
            // A checkable item checks itself on a click; put it back to what the store shows.
            refresh();
        };
    };
    for (auto mode : kLayouts) {
        auto* action = new QAction(qs(title(mode)), this);
        action->setObjectName(QStringLiteral("reader-menu-layout-%1").arg(qs(std::string(rawValue(mode)))));
        action->setCheckable(true);
        // Chosen with or without its check: the store decides what it shows.
        connect(action, &QAction::triggered, this,
                onStore([mode](NativeReaderStore& store) { store.selectDisplayMode(mode); }));
        layouts_[mode] = action;
    }
    for (auto fit : kFits) {
        auto* action = new QAction(qs(title(fit)), this);
        action->setObjectName(QStringLiteral("reader-menu-fit-%1").arg(qs(std::string(rawValue(fit)))));
        action->setCheckable(true);
        connect(action, &QAction::triggered, this, onStore([fit](NativeReaderStore& store) { store.selectFitMode(fit); }));
        fits_[fit] = action;
    }
    // The title and the key sequence come from the same shortcut id, so the menu text and its key
    // stay together.
    auto make = [this](const char* id, const char* identifier) {
        auto* action = new QAction(qs(ReaderShortcut::withId(id).title), this);
        action->setObjectName(QLatin1String(identifier));
        action->setShortcut(readerKeySequence(id));
        action->setShortcutContext(Qt::WindowShortcut);
        return action;
    };
    readingMode_ = make("reading-mode", "reader-menu-reading-mode");
    connect(readingMode_, &QAction::triggered, this,
            onStore([](NativeReaderStore& store) { store.chromeHidden = !store.chromeHidden.get(); }));
    displaySettings_ = make("display-settings", "reader-menu-display-settings");
    connect(displaySettings_, &QAction::triggered, this, onStore([](NativeReaderStore& store) {
                store.setShowingDisplaySettings(!store.isShowingDisplaySettings());
            }));
    // Choosing it while the grid is open clears the inspector panel; otherwise the grid takes the
    // place of whatever panel was set.
    pageGrid_ = make("page-grid", "reader-menu-page-grid");
    connect(pageGrid_, &QAction::triggered, this, onStore([](NativeReaderStore& store) {
                store.inspectorPanel =
                    store.isPageGridOpen() ? std::nullopt : std::optional(ReaderInspectorPanel::pageGrid);
            }));
    // Has to come last: refresh() looks up every layout and fit action with at() and uses the
    // three single actions.
    refresh();
}

// Call once per View menu, since each call adds new submenus. These belong to `viewMenu`, unlike
// the shared actions inside them, and are recorded before refresh() so that they start with the
// right enabled state.
void ReaderDisplayCommands::install(QMenu& viewMenu) {
    viewMenu.addSeparator();
    auto* layouts = viewMenu.addMenu(qs(localized("ページの並べ方")));
    layouts->setObjectName(QStringLiteral("reader-menu-layouts"));
    for (auto mode : kLayouts) layouts->addAction(layouts_.at(mode));
    auto* fits = viewMenu.addMenu(qs(localized("表示サイズ")));
    fits->setObjectName(QStringLiteral("reader-menu-fits"));
    for (auto fit : kFits) fits->addAction(fits_.at(fit));
    viewMenu.addAction(readingMode_);
    viewMenu.addAction(displaySettings_);
    viewMenu.addAction(pageGrid_);
    submenus_.emplace_back(layouts);
    submenus_.emplace_back(fits);
    refresh();
}

std::vector<QMenu*> ReaderDisplayCommands::submenus() const {
    std::vector<QMenu*> menus;
    // Submenus die with their window's menu bar; the QPointer then reads null and the entry is
    // skipped, though it stays in the vector.
    for (const auto& menu : submenus_)
        if (menu) menus.push_back(menu);
    return menus;
}

NativeReaderStore* ReaderDisplayCommands::frontStore() const {
    auto* reader = tracker_.reader();
    return reader ? &reader->store() : nullptr;
}

void ReaderDisplayCommands::refresh() {
    NativeReaderStore* store = frontStore();
    const bool present = store != nullptr;
    // setChecked() emits toggled, not triggered, so setting the checks here doesn't run the
    // actions. If the store falls back to single on a narrow canvas, single is checked, spread is
    // disabled and continuous stays enabled.
    for (auto mode : kLayouts) {
        auto* action = layouts_.at(mode);
        // The check is on the layout in effect, which is single while the
        // canvas is too narrow for the chosen spread.
        action->setChecked(present && store->displayMode.get() == mode);
        bool enabled = present;
        if (present && mode == ReaderDisplayMode::spread)
            enabled = !unavailableReason(ReaderDisplayMode::spread, store->canvasWidth.get()).has_value();
        action->setEnabled(enabled);
    }
    for (auto fit : kFits) {
        auto* action = fits_.at(fit);
        // After a free zoom no fit is current.
        action->setChecked(present && !store->customZoomScale.get() && store->fitMode.get() == fit);
        action->setEnabled(present);
    }
    // `present` is tested first, so a null store is never dereferenced; without a reader the title
    // is the one for entering reading mode.
    readingMode_->setText(qs(localized(present && store->chromeHidden.get() ? "読書モードを終える" : "読書モードにする")));
    for (auto* action : {readingMode_, displaySettings_, pageGrid_}) action->setEnabled(present);
    for (auto* menu : submenus()) menu->setEnabled(present);
}

} // namespace tomelet
