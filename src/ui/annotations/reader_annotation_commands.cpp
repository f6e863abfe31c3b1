/*
 * Runs the bookmark and notebook toggles against a weakly held store and builds the two toolbar
 * actions that trigger them. A bookmark toggle passes the gate, is posted to the actor and opens
 * the gate again when it has run; the notebook toggle only switches the store's inspector panel,
 * at once. The bookmark action redraws itself from the store whenever the page or the annotations
 * snapshot changes, so a toggle need not touch the action.
 */
#include "ui/annotations/reader_annotation_commands.h"

#include "ui/annotations/annotation_texts.h"
#include "ui/qt/reader_icon.h"

#include <QWidget>

namespace tomelet {

bool ReaderToggleGate::begin() {
    if (*busy_) return false;
    *busy_ = true;
    return true;
}

void ReaderToggleGate::end() { *busy_ = false; }

// The returned function holds the flag weakly: it may run after the gate is gone, and then does
// nothing.
std::function<void()> ReaderToggleGate::ender() const {
    std::weak_ptr<bool> busy = busy_;
    return [busy] {
        if (auto b = busy.lock()) *b = false;
    };
}

ReaderAnnotationCommands::ReaderAnnotationCommands(std::shared_ptr<NativeReaderStore> store, MainActor* actor)
    : store_(store), actor_(actor ? *actor : MainActor::shared()) {}

void ReaderAnnotationCommands::toggleBookmark() {
    auto store = store_.lock();
    // The store is tested first, so a store that is gone never leaves the gate closed with no task
    // to open it.
    if (!store || !gate_.begin()) return;
    const auto page = store->currentPage.get();
    // The page is fixed here, so a page turn before the task runs doesn't move the bookmark. The
    // gate is opened even when the store has gone by then.
    actor_.post([weak = store_, page, end = gate_.ender()] {
        if (auto s = weak.lock()) s->userAnnotations().toggleBookmark(page);
        end();
    });
}

void ReaderAnnotationCommands::toggleNotebook() {
    auto store = store_.lock();
    if (!store) return;
    if (store->inspectorPanel.get() == ReaderInspectorPanel::notebook) {
        store->inspectorPanel = std::nullopt;
    } else {
        store->inspectorPanel = ReaderInspectorPanel::notebook;
    }
}

namespace {

// The widget an object belongs to (the reader view for its commands), whose
// colours the toolbar icons take.
const QWidget* nearestWidget(QObject* object) {
    while (object && !object->isWidgetType()) object = object->parent();
    // Null when no ancestor is a widget; the cast is sound because the loop stops only at a widget
    // or at null.
    return static_cast<const QWidget*>(object);
}


// Keeps the action's look with the page and the bookmarks, while both live.
struct BookmarkActionState {
    // Weak, so an action that outlives its window doesn't keep the store alive.
    std::weak_ptr<NativeReaderStore> store;
    QAction* action = nullptr;
    Connection page;
    Connection snapshot;

    void refresh() const {
        auto s = store.lock();
        if (!s) return;
        const bool bookmarked = s->userAnnotations().bookmark(s->currentPage.get()).has_value();
        const auto keys = bookmarkDisplayKeys();
        action->setText(bookmarked ? annotationText("ブックマークを外す") : annotationText("ブックマークを付ける"));
        // In the colours of the window it stands in, as they are when drawn.
        action->setIcon(readerIcon(bookmarked ? QStringLiteral("bookmark.fill") : QStringLiteral("bookmark"),
                                   nearestWidget(action), QPalette::ButtonText));
        const auto help = bookmarked ? annotationText("このページのブックマークを外す（%@）", {keys})
                                     : annotationText("このページにブックマークを付ける（%@）", {keys});
        action->setToolTip(help);
        action->setStatusTip(help);
        // The state shows in the icon, the texts and the "bookmarked" property, not in a check
        // mark that a click would flip by itself.
        action->setCheckable(false);
        action->setProperty("bookmarked", bookmarked);
    }
};

} // namespace

QAction* makeBookmarkToggleAction(std::shared_ptr<NativeReaderStore> store, std::function<void()> toggle,
                                  QObject* parent) {
    auto* action = new QAction(parent);
    action->setObjectName(QStringLiteral("reader-bookmark-toggle"));
    auto state = std::make_shared<BookmarkActionState>();
    state->store = store;
    state->action = action;
    // The state owns this connection, so a shared pointer captured here would be a cycle that
    // never frees it. The raw pointer holds as long as the destroyed handler below keeps the
    // state.
    state->page = store->currentPage.changed.connect([raw = state.get()] { raw->refresh(); });
    state->snapshot = store->userAnnotations().snapshotChanged.connect([raw = state.get()] { raw->refresh(); });
    state->refresh();
    // The connections end with the action.
    QObject::connect(action, &QObject::destroyed, action, [state]() mutable { state.reset(); });
    QObject::connect(action, &QAction::triggered, action, [toggle = std::move(toggle)] {
        if (toggle) toggle();
    });
    return action;
}

QAction* makeNotebookToggleAction(std::function<void()> toggle, QObject* parent) {
    auto* action = new QAction(readerIcon(QStringLiteral("note.text"), nearestWidget(parent), QPalette::ButtonText),
                               annotationText("ノートブック"), parent);
    action->setObjectName(QStringLiteral("reader-notebook-toggle"));
    action->setToolTip(annotationText("ハイライト、メモ、ブックマークの一覧"));
    action->setStatusTip(action->toolTip());
    QObject::connect(action, &QAction::triggered, action, [toggle = std::move(toggle)] {
        if (toggle) toggle();
    });
    return action;
}

} // namespace tomelet
