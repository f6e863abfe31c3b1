/*
 * Builds the search bar, the hits bar and the factories for the results and page-grid panels of
 * one reader view, and ties them to that view's store. Mounting makes one child object of the
 * view, and later lookups find it by its object name. User actions write to the store. The store's
 * change signals then refresh the results panel, move the highlight and close a results panel that
 * has run out of hits. Callbacks given to the panels hold the store weakly and do nothing once it
 * has gone.
 */
#include "ui/reader/reader_window_search.h"

#include "reader/native_reader_store.h"
#include "reader/reader_shortcut.h"
#include "ui/qt/appearance.h"
#include "ui/reader/reader_page_grid_view.h"
#include "ui/reader/reader_search_bar.h"
#include "ui/reader/reader_search_results_view.h"
#include "ui/reader/reader_theme_widgets.h"
#include "ui/reader/reader_view.h"

#include <QLineEdit>

#include <memory>

namespace tomelet {

namespace {

// The constructor sets this name and of() looks it up; if the two differed, mount() would build a
// second set of pieces. The class declares no meta-object of its own, so the name is what tells it
// from the view's other direct children.
constexpr const char* kObjectName = "reader-window-search";

// Takes a full snapshot of what the results panel shows, so an update replaces the content rather
// than patching it. The origin stays unset while there is no return entry.
ReaderSearchResultsContent resultsContent(const NativeReaderStore& store) {
    ReaderSearchResultsContent content;
    content.query = readerSearchShownQuery(store);
    content.rows = store.searchResultList();
    content.source = store.searchResultSource.get();
    content.hitCount = static_cast<std::int64_t>(store.hits.get().size());
    content.currentHitIndex = store.currentHitIndex.get();
    if (auto entry = store.latestReturnEntry()) content.originDescription = store.pageLabel(entry->location.pageNumber);
    return content;
}

// Keeps a panel in step with the store for as long as the panel lives.
class StoreFollower : public QObject {
public:
    // The panel is the Qt parent, so the follower is deleted with it and callers need not keep the
    // pointer.
    StoreFollower(QObject* panel, std::vector<Signal<>*> signals, std::function<void()> update) : QObject(panel) {
        for (auto* changed : signals) connections_.push_back(changed->connect(update));
    }

private:
    std::vector<Connection> connections_;
};

} // namespace

ReaderWindowSearch* ReaderWindowSearch::of(const ReaderView& view) {
    return view.findChild<ReaderWindowSearch*>(kObjectName, Qt::FindDirectChildrenOnly);
}

ReaderWindowSearch* ReaderWindowSearch::mount(ReaderView& view) {
    if (auto* mounted = of(view)) return mounted;
    return new ReaderWindowSearch(view);
}

ReaderWindowSearch::ReaderWindowSearch(ReaderView& view) : QObject(&view), view_(view) {
    setObjectName(kObjectName);
    auto& store = view.store();
    // The bars are made and placed right away, whereas the two inspector panels below are handed
    // over as factories that make a new widget on each call.
    bar_ = new ReaderSearchBar(store, [this] { closeSearchBar(); });
    view.setSearchBlock(bar_);
    hits_ = new ReaderSearchHitsBar(store, [this] { toggleSearchResultsPanel(); });
    view.setSearchHitBar(hits_);
    view.setInspectorContent(ReaderInspectorPanel::searchResults, [this]() -> QWidget* { return makeResultsView(); });
    view.setInspectorContent(ReaderInspectorPanel::pageGrid, [this]() -> QWidget* { return makePageGrid(); });

    // Both values are taken before the handlers are connected, so the first signal is compared
    // with the state at mounting.
    lastHitIndex_ = store.currentHitIndex.get();
    hadHits_ = !store.hits.get().empty();
    // The solid highlight follows the current hit, however it was chosen.
    connections_.push_back(store.currentHitIndex.changed.connect([this] {
        auto& s = view_.store();
        // A signal that leaves the index as it was ends here: going from 2 to 3 updates the
        // highlights, 3 again does not.
        if (s.currentHitIndex.get() == lastHitIndex_) return;
        lastHitIndex_ = s.currentHitIndex.get();
        s.updateSearchHighlights();
    }));
    // A search that found nothing closes the results, and only them.
    connections_.push_back(store.hits.changed.connect([this] {
        auto& s = view_.store();
        const bool hasHits = !s.hits.get().empty();
        // Only a switch between some hits and none goes further: 5 to 8 stops here, 8 to 0 closes
        // the results panel and leaves a page grid open.
        if (hasHits == hadHits_) return;
        hadHits_ = hasHits;
        if (!hasHits && s.inspectorPanel.get() == ReaderInspectorPanel::searchResults) s.inspectorPanel = std::nullopt;
    }));
}

// These pointers turn null when their widget is deleted; the two panels are also null until their
// factory has run.
ReaderSearchBar* ReaderWindowSearch::searchBar() const { return bar_; }
ReaderSearchHitsBar* ReaderWindowSearch::hitsBar() const { return hits_; }
ReaderSearchResultsView* ReaderWindowSearch::resultsView() const { return results_; }
ReaderPageGridView* ReaderWindowSearch::pageGrid() const { return grid_; }

void ReaderWindowSearch::showSearchBar() {
    auto& store = view_.store();
    // The flag alone is not enough, because it can be set before the bar is on screen. In that
    // case the focus is left to the posted step below.
    if (store.searchBarVisible.get() && bar_ && bar_->isVisible()) {
        bar_->field()->setFocus(Qt::ShortcutFocusReason);
        return;
    }
    store.searchBarVisible = true;
    // The field is focused once the bar is on screen, a turn later.
    QPointer<ReaderSearchBar> bar = bar_;
    view_.actor().post([bar] {
        if (bar) bar->field()->setFocus(Qt::ShortcutFocusReason);
    });
}

void ReaderWindowSearch::closeSearchBar() {
    auto& store = view_.store();
    if (bar_) bar_->field()->clearFocus();
    // Emptied before the reset, which depends on an empty query. If the reset clears the hits, the
    // handler from the constructor also closes an open results panel.
    store.query = std::string();
    store.resetSearchIfQueryEmpty();
    store.searchBarVisible = false;
}

void ReaderWindowSearch::toggleSearchResultsPanel() {
    auto& store = view_.store();
    store.inspectorPanel = readerToggledSearchResultsPanel(store.inspectorPanel.get());
}

ReaderSearchStatusLine ReaderWindowSearch::searchStatusLine() const { return ReaderSearchStatusLine::make(view_.store()); }

QToolButton* ReaderWindowSearch::makePageGridButton(bool inPageBar, QWidget* parent) const {
    return makeReaderPageGridButton(view_.store(), inPageBar,
                                    QString::fromStdString(ReaderShortcut::withId("page-grid").displayKeys()), parent);
}

ReaderSearchResultsView* ReaderWindowSearch::makeResultsView() {
    std::weak_ptr<NativeReaderStore> weak = view_.sharedStore();
    ReaderSearchResultsActions actions;
    actions.select = [weak](std::int64_t index) {
        if (auto store = weak.lock()) store->selectHit(index);
    };
    actions.returnToOrigin = [weak] {
        if (auto store = weak.lock()) store->goBack();
    };
    actions.close = [weak] {
        if (auto store = weak.lock()) store->inspectorPanel = std::nullopt;
    };
    // The setting is asked for at each call, so a change made while the panel is open is picked
    // up. The pointer is not guarded, so the appearance has to outlive the panel.
    Appearance* appearance = &view_.appearance();
    auto* results = new ReaderSearchResultsView(std::move(actions), [appearance] { return appearance->reducesMotion(); });
    // Filled once by hand, since the follower reacts only to later changes.
    results->setContent(resultsContent(view_.store()));
    auto& s = view_.store();
    // These signals cover what resultsContent() reads, including the page labels and the return
    // entry. A field added there that depends on another signal needs that signal in this list, or
    // the panel goes stale.
    new StoreFollower(results,
                      {&s.hits.changed, &s.currentHitIndex.changed, &s.searchResultSource.changed, &s.query.changed,
                       &s.doclingStructure.changed, &s.pageLabels.changed, &s.readingPosition.changed},
                      [results, weak] {
                          if (auto store = weak.lock()) results->setContent(resultsContent(*store));
                      });
    results_ = results;
    return results;
}

ReaderPageGridView* ReaderWindowSearch::makePageGrid() {
    std::weak_ptr<NativeReaderStore> weak = view_.sharedStore();
    ReaderPageGridOptions options;
    // Read once, as is the text scale below; a grid already made keeps the values it was given.
    options.isRightToLeft = view_.displayedBook().bindsOnRight();
    options.closesAfterSelection = false;
    options.close = [weak] {
        if (auto store = weak.lock()) store->inspectorPanel = std::nullopt;
    };
    options.textScale = view_.appearance().textScale();
    // The pictures take the page appearance the reader's pages have.
    auto theme = std::make_shared<ReaderThemeBinding>(view_.settings(), view_.appearance(), this);
    options.tint = [theme] { return theme->pageAppearance().tint; };
    options.actor = &view_.actor();
    grid_ = new ReaderPageGridView(view_.sharedStore(), std::move(options));
    return grid_;
}

} // namespace tomelet
