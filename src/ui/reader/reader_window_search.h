// The in-book search and the inspector's search and page-grid panels of one
// reader window, mounted into its ReaderView's slots: the search bar (with
// the status line) above the reading area, the hits bar below it, the
// results panel and the page grid in the inspector, and the two reactions
// the inspector keeps (the current hit's highlight follows the list or the
// arrows; results without hits close). The toolbar, the page bar and the
// window's commands reach the bar and the grid button through here.
//
// Main actor (the GUI thread) only.
#pragma once

#include "platform/core/signal.h"
#include "reader/reader_search_presentation.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <vector>

class QToolButton;

namespace tomelet {

class ReaderPageGridView;
class ReaderSearchBar;
class ReaderSearchHitsBar;
class ReaderSearchResultsView;
class ReaderView;

class ReaderWindowSearch : public QObject {
public:
    // Mounts the pieces once per view (a second call returns the first).
    static ReaderWindowSearch* mount(ReaderView& view);
    // The pieces mounted in `view`, if any.
    static ReaderWindowSearch* of(const ReaderView& view);

    // Shows the bar and focuses its field one main-actor turn later; a bar
    // already shown only takes the focus (at once).
    void showSearchBar();
    // Takes the focus out, empties the query, resets the search, hides the bar.
    void closeSearchBar();
    // Results open close; any other panel (or none) gives way to the results.
    void toggleSearchResultsPanel();
    ReaderSearchStatusLine searchStatusLine() const;
    // A page-grid button for the toolbar (false) or the page bar (true).
    QToolButton* makePageGridButton(bool inPageBar, QWidget* parent = nullptr) const;

    ReaderSearchBar* searchBar() const;
    ReaderSearchHitsBar* hitsBar() const;
    // The open panels, when they are.
    ReaderSearchResultsView* resultsView() const;
    ReaderPageGridView* pageGrid() const;

private:
    explicit ReaderWindowSearch(ReaderView& view);
    ReaderSearchResultsView* makeResultsView();
    ReaderPageGridView* makePageGrid();

    ReaderView& view_;
    QPointer<ReaderSearchBar> bar_;
    QPointer<ReaderSearchHitsBar> hits_;
    QPointer<ReaderSearchResultsView> results_;
    QPointer<ReaderPageGridView> grid_;
    std::int64_t lastHitIndex_ = 0;
    bool hadHits_ = false;
    std::vector<Connection> connections_;
};

} // namespace tomelet
