// The reader view's side of the menu bar and of the page's context menu: the
// command bundle the menus read, the context-menu model, and the bookmark,
// notebook and search commands they share with the window's own controls.
#include "reader/reader_display_mode.h"
#include "ui/reader/reader_view.h"
#include "ui/reader/reader_search_bar.h"
#include "ui/reader/reader_window_search.h"

#include <QLineEdit>
#include <QPointer>

namespace tomelet {

namespace {

void requestZoom(NativeReaderStore& store, ReaderZoomAction action) {
    // The page view applies each revision once, so the same action twice zooms twice.
    store.zoomAction = action;
    store.zoomRevision = store.zoomRevision.get() + 1;
}

} // namespace

void ReaderView::observeCommandState() {
    auto& s = *store_;
    auto relay = [this] { commandsChanged.emit(); };
    for (Signal<>* changed :
         {&s.readingPosition.changed, &s.document.changed, &s.doclingStructure.changed, &s.speech().state.changed,
          &s.ruler.changed, &s.chromeHidden.changed, &s.displayMode.changed, &s.preferredDisplayMode.changed,
          &s.fitMode.changed, &s.customZoomScale.changed, &s.canvasWidth.changed, &s.inspectorPanel.changed,
          &s.searchBarVisible.changed}) {
        connections_.push_back(changed->connect(relay));
    }
}

void ReaderView::setAnnotationCommands(std::function<void()> toggleBookmark, std::function<void()> toggleNotebook) {
    bookmarkCommand_ = std::move(toggleBookmark);
    notebookCommand_ = std::move(toggleNotebook);
}

void ReaderView::toggleBookmark() {
    if (bookmarkCommand_) {
        bookmarkCommand_();
        return;
    }
    // A held key or a quick double press sends several toggles before the
    // first has published: only the first runs, so the page ends up marked
    // once rather than twice (or marked and unmarked).
    if (*bookmarkInFlight_) return;
    *bookmarkInFlight_ = true;
    const auto page = store_->currentPage.get();
    std::weak_ptr<NativeReaderStore> weak = store_;
    std::weak_ptr<bool> inFlight = bookmarkInFlight_;
    actor().post([weak, page, inFlight] {
        if (auto store = weak.lock()) store->userAnnotations().toggleBookmark(page);
        if (auto flag = inFlight.lock()) *flag = false;
    });
}

void ReaderView::toggleNotebook() {
    if (notebookCommand_) {
        notebookCommand_();
        return;
    }
    const bool open = store_->inspectorPanel.get() == ReaderInspectorPanel::notebook;
    store_->inspectorPanel = open ? std::nullopt : std::optional(ReaderInspectorPanel::notebook);
}

void ReaderView::focusSearchField() {
    if (!searchBlockContent_) return;
    for (auto* field : searchBlockContent_->findChildren<QLineEdit*>()) {
        if (field->isReadOnly() || !field->isVisibleTo(this)) continue;
        field->setFocus(Qt::ShortcutFocusReason);
        field->selectAll();
        return;
    }
}

bool ReaderView::showsWindowSearchBar() const {
    const auto* search = ReaderWindowSearch::of(*this);
    QWidget* bar = search ? search->searchBar() : nullptr;
    QWidget* content = searchBlockContent_;
    return bar && content && (content == bar || content->isAncestorOf(bar));
}

void ReaderView::activateSearch() {
    store_->chromeHidden = false;
    if (showsWindowSearchBar()) {
        ReaderWindowSearch::of(*this)->showSearchBar();
        return;
    }
    if (store_->searchBarVisible.get()) {
        focusSearchField();
        return;
    }
    store_->searchBarVisible = true;
    // The field shows once the view has rendered the bar: focus it on the next turn.
    QPointer<ReaderView> self(this);
    actor().post([self] {
        if (self) self->focusSearchField();
    });
}

ReaderCommandActions ReaderView::commandActions() {
    auto& s = *store_;
    QPointer<ReaderView> self(this);
    std::weak_ptr<NativeReaderStore> weak = store_;
    // Every action works on the window's store as it is when it runs, and
    // does nothing once the window has gone.
    auto onView = [self](void (*act)(ReaderView&)) {
        return [self, act] {
            if (self) act(*self);
        };
    };
    auto onStore = [weak](void (*act)(NativeReaderStore&)) {
        return [weak, act] {
            if (auto store = weak.lock()) act(*store);
        };
    };

    ReaderCommandActions a;
    a.activateSearch = onView([](ReaderView& v) { v.activateSearch(); });
    a.nextPage = onView([](ReaderView& v) { v.turnPage(+1); });
    a.previousPage = onView([](ReaderView& v) { v.turnPage(-1); });
    a.goToFirstPage = onStore([](NativeReaderStore& st) { st.goToPage(1); });
    a.goToLastPage = onStore([](NativeReaderStore& st) { st.goToPage(st.logicalPageCount()); });
    a.goToPage = onView([](ReaderView& v) { v.setShowingSheet(Sheet::goToPage, true); });
    a.goBack = onStore([](NativeReaderStore& st) { st.goBack(); });
    a.goForward = onStore([](NativeReaderStore& st) { st.goForward(); });
    const auto& history = s.readingPosition.get().returnHistory;
    a.canGoBack = !history.back.empty();
    a.canGoForward = !history.forward.empty();
    a.canTurnPages = s.document.get() != nullptr && !isPresentingSheet();
    a.toggleBookmark = onView([](ReaderView& v) { v.toggleBookmark(); });
    if (const auto& structure = s.doclingStructure.get(); structure && !structure->sections.empty()) {
        a.showContents = onView([](ReaderView& v) { v.setShowingSheet(Sheet::contents, true); });
    }
    a.toggleNotebook = onView([](ReaderView& v) { v.toggleNotebook(); });
    a.speechState = s.speech().state.get();
    a.toggleSpeech = onStore([](NativeReaderStore& st) { st.toggleSpeech(); });
    a.stopSpeech = onStore([](NativeReaderStore& st) { st.stopSpeech(); });
    a.nextSentence = onStore([](NativeReaderStore& st) { st.speech().moveSentence(+1); });
    a.previousSentence = onStore([](NativeReaderStore& st) { st.speech().moveSentence(-1); });
    a.rulerEnabled = s.ruler.get().isEnabled;
    a.toggleRuler = onStore([](NativeReaderStore& st) { st.toggleRuler(); });
    a.rulerNextLine = onStore([](NativeReaderStore& st) { st.moveRuler(+1); });
    a.rulerPreviousLine = onStore([](NativeReaderStore& st) { st.moveRuler(-1); });
    a.zoom = [weak](ReaderZoomAction action) {
        auto store = weak.lock();
        if (!store) return;
        // The menus' fit is the fit mode itself (saved for the book, a free
        // zoom dropped); zooming in and out goes to the page view.
        if (action == ReaderZoomAction::fit) {
            store->selectFitMode(ReaderFitMode::fitPage);
        } else {
            requestZoom(*store, action);
        }
    };
    return a;
}

ReaderPDFContextMenu ReaderView::pdfContextMenu() {
    auto& s = *store_;
    std::weak_ptr<NativeReaderStore> weak = store_;
    ReaderPDFContextMenu menu;
    menu.layout = s.displayMode.get();
    menu.spreadUnavailableReason = unavailableReason(ReaderDisplayMode::spread, s.canvasWidth.get());
    menu.fit = s.fitMode.get();
    menu.hasCustomZoom = s.customZoomScale.get().has_value();
    menu.chromeHidden = s.chromeHidden.get();
    menu.selectLayout = [weak](ReaderDisplayMode layout) {
        if (auto store = weak.lock()) store->selectDisplayMode(layout);
    };
    menu.selectFit = [weak](ReaderFitMode fit) {
        if (auto store = weak.lock()) store->selectFitMode(fit);
    };
    // Every zoom of the page's own menu, its fit included, is a request to the page view.
    menu.zoom = [weak](ReaderZoomAction action) {
        if (auto store = weak.lock()) requestZoom(*store, action);
    };
    menu.toggleReadingMode = [weak] {
        if (auto store = weak.lock()) store->chromeHidden = !store->chromeHidden.get();
    };
    menu.showSettings = [weak] {
        if (auto store = weak.lock()) store->setShowingDisplaySettings(true);
    };
    return menu;
}

} // namespace tomelet
