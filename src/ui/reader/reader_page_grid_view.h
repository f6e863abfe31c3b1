// ReaderPageGridView: every page of the open book as a small picture under
// its chapter, in the reader's inspector. The current page or spread, the
// pages with bookmarks or highlights and the keyboard focus are marked;
// a click, Return or Space goes to a page (recorded as a jump so the reader
// can come back). Cells exist only near the viewport and are reused while
// scrolling; pictures come from the store's thumbnail cache, which is
// emptied when the panel goes.
//
// Also the page-grid button of the toolbar and the page bar.
//
// Main actor (the GUI thread) only.
#pragma once

#include "platform/core/signal.h"
#include "reader/reader_page_grid_section.h"
#include "reader/reader_theme.h"

#include <QAbstractButton>
#include <QImage>
#include <QToolButton>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <optional>
#include <set>
#include <vector>

class QLabel;
class QScrollArea;

namespace tomelet {

class LazyCellGrid;
class MainActor;
class NativeReaderStore;
class ReaderAnnotationsModel;
class ReaderPageGridCell;
class ReaderPageGridView;

struct ReaderPageGridOptions {
    bool isRightToLeft = false;
    bool closesAfterSelection = false;
    std::function<void()> close;
    // The user's text size (1 is the default); the pictures scale with it.
    double textScale = 1;
    // The page appearance's tint, multiplied into the pictures.
    std::function<ReaderRGB()> tint;
    // Where the scroll retries wait; none: the shared main actor.
    MainActor* actor = nullptr;
};

// One page: its picture (white until loaded) with the outline and badges,
// and its number under it.
class ReaderPageGridCell : public QAbstractButton {
public:
    explicit ReaderPageGridCell(ReaderPageGridView& grid);
    ~ReaderPageGridCell() override;
    void setPage(std::int64_t page);
    std::int64_t page() const { return page_; }
    bool hasImage() const { return !image_.isNull(); }
    // Asks the cache for the picture again (the document changed).
    void reload();
    // Gives up on a picture being drawn.
    void cancel();
    // Brings the label, hint and selected state up to the grid's marks.
    void refresh();
    // Where the picture, the highlight badge and the bookmark badge are drawn
    // (empty rectangles for badges not shown).
    QRectF pictureRect() const;
    QRectF highlightBadgeRect() const;
    QRectF bookmarkBadgeRect() const;
    static int heightFor(double itemWidth, double aspectRatio, const QFont& font);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void request();

    ReaderPageGridView& grid_;
    std::int64_t page_ = 0;
    QImage image_;
    std::shared_ptr<std::stop_source> loading_;
};

class ReaderPageGridView : public QWidget {
public:
    // Holds the store while it exists: the panel empties its thumbnail cache when it goes.
    ReaderPageGridView(std::shared_ptr<NativeReaderStore> store, ReaderPageGridOptions options,
                       QWidget* parent = nullptr);
    ~ReaderPageGridView() override;

    void select(std::int64_t page);
    void moveFocus(ReaderPageGridMove move);
    void updateColumns(double width);
    std::int64_t columns() const { return columns_; }
    double itemWidth() const { return itemWidth_; }
    std::optional<std::int64_t> focusedPage() const { return focusedPage_; }
    std::optional<std::int64_t> scrollTarget() const { return scrollTarget_; }
    const std::vector<ReaderPageGridSection>& sections() const { return sections_; }
    // The pages whose cells are on screen now.
    std::set<std::int64_t> visiblePages() const;
    // The cell showing `page`, or null when it has none now.
    ReaderPageGridCell* cell(std::int64_t page) const;
    // Cell widgets made since the panel opened.
    std::size_t cellsMade() const;
    LazyCellGrid* grid() const { return grid_; }
    QScrollArea* scrollArea() const { return scroll_; }
    // Which pages are current, bookmarked or highlighted now.
    bool isCurrent(std::int64_t page) const { return current_.contains(page); }
    bool isBookmarked(std::int64_t page) const { return bookmarked_.contains(page); }
    bool isHighlighted(std::int64_t page) const { return highlighted_.contains(page); }
    bool isFocused(std::int64_t page) const;
    bool isRightToLeft() const { return options_.isRightToLeft; }
    ReaderRGB tint() const;
    NativeReaderStore& store() const { return *store_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void rebuildSections();
    void setFocusedPage(std::optional<std::int64_t> page);
    void setScrollTarget(std::optional<std::int64_t> page);
    void scrollToTarget();
    void centreOn(std::int64_t page);
    void bindCell(QWidget* cell, std::size_t index);
    void applyMetrics();
    MainActor& actor() const;

    std::shared_ptr<NativeReaderStore> store_;
    ReaderAnnotationsModel& annotations_;
    ReaderPageGridOptions options_;
    std::int64_t columns_ = 2;
    std::optional<std::int64_t> focusedPage_;
    std::optional<std::int64_t> scrollTarget_;
    double itemWidth_ = 92;
    int cellHeight_ = 0;
    std::vector<ReaderPageGridSection> sections_;
    std::set<std::int64_t> current_, bookmarked_, highlighted_;
    QLabel* subtitle_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    LazyCellGrid* grid_ = nullptr;
    // A new scroll task cancels the one running.
    std::uint64_t scrollGeneration_ = 0;
    std::vector<std::uint64_t> timers_;
    std::vector<Connection> connections_;
};

// The page-grid button: "reader-page-grid-button" in the toolbar,
// "reader-page-grid-bar-button" in the page bar. `keys` are the display keys
// of the page-grid shortcut, quoted in the help text.
QToolButton* makeReaderPageGridButton(NativeReaderStore& store, bool inPageBar, const QString& keys,
                                      QWidget* parent = nullptr);

} // namespace tomelet
