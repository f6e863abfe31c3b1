// The scrolling content of the library window: either the shelf (offline
// notice, the book to continue, the bars, the match count, the books as a
// lazy grid or list, the body-text results) or, with no book at all, the
// empty library with its sample. It keeps no state of its own: it draws the
// window model's lists and writes only the series selection.
#pragma once

#include "library/library_series.h"
#include "library/library_window_model.h"
#include "platform/core/signal.h"

#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tomelet {

class LazyCellGrid;
class LibraryTextResultsSection;
class OfflineLibraryBanner;
class ReaderLink;

class LibraryShelfView final : public QWidget {
public:
    explicit LibraryShelfView(LibraryWindowModel& model, QWidget* parent = nullptr);

    // The book context menu of a secondary click on a book (none by default).
    std::function<void(const Book&, const QPoint& globalPosition)> bookContextMenu;
    // Where the filter and collection bars go.
    QWidget* barsSlot() const { return bars_; }

    // Draws the current state now (changes are otherwise drawn once the
    // event loop runs).
    void refreshNow();
    void scheduleRefresh();

    // What is drawn, for the window and its tests.
    const std::vector<LibraryShelfItem>& items() const { return items_; }
    LazyCellGrid* grid() const { return grid_; }
    LazyCellGrid* list() const { return list_; }
    bool showsEmptyLibrary() const;

    // The cell height of each layout at the current text size.
    static int gridCellHeight();
    static int listRowHeight();

private:
    QWidget* makeCell();
    void bindCell(QWidget* cell, std::size_t index);
    void openTextMatch(const Book& book, const LibraryTextMatch& match);
    void installSample();

    LibraryWindowModel& model_;
    LibraryStore& store_;
    std::vector<LibraryShelfItem> items_;
    bool scheduled_ = false;

    QWidget* shelf_;
    QWidget* emptyLibrary_;
    QPushButton* sampleButton_;
    OfflineLibraryBanner* banner_;
    QWidget* continueSlot_;
    QWidget* bars_;
    QLabel* matchCount_;
    LazyCellGrid* grid_;
    QWidget* listFrame_;
    LazyCellGrid* list_;
    QLabel* emptyLine_;
    LibraryTextResultsSection* results_;
    std::vector<Connection> connections_;
};

} // namespace tomelet
