/*
 * Shows a long grid with few widgets: inside a scroll area only rows near the visible part have
 * cells, and cells that leave it are hidden and later bound to other items. Data enters through
 * setCount or setSections; place() turns section sizes into vertical positions, cellRect() adds
 * the column, and updateCells() compares the wanted items with live_ and moves widgets between
 * live_ and spare_. Metric changes, resizing, showing, moving and scrolling all lead to
 * updateCells(), which ends by having updateHeaders() do the same for section headers.
 */
#include "ui/qt/lazy_cell_grid.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QScrollBar>

#include <algorithm>
#include <set>

namespace tomelet {

LazyCellGrid::LazyCellGrid(MakeCell make, BindCell bind, QWidget* parent)
    : QWidget(parent), make_(std::move(make)), bind_(std::move(bind)) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void LazyCellGrid::setMetrics(Metrics metrics) {
    metrics_ = metrics;
    updateGeometry();
    updateCells();
}

void LazyCellGrid::setCount(std::size_t count) {
    sections_ = {Section{0, count}};
    makeHeader_ = nullptr;
    bindHeader_ = nullptr;
    for (auto& [section, header] : liveHeaders_) header->deleteLater();
    for (auto* header : spareHeaders_) header->deleteLater();
    liveHeaders_.clear();
    spareHeaders_.clear();
    pinned_.reset();
    count_ = count;
    // Cells of rows that no longer exist go back to the spares; the others
    // are bound again below.
    for (auto it = live_.begin(); it != live_.end();) {
        if (it->first >= count_) {
            it->second->hide();
            spare_.push_back(it->second);
            it = live_.erase(it);
        } else {
            ++it;
        }
    }
    // The same index may now stand for other data, and updateCells() binds only cells that become
    // live, so the surviving ones are bound here.
    for (auto& [index, cell] : live_) bind_(cell, index);
    updateGeometry();
    updateCells();
}

void LazyCellGrid::setSections(std::vector<std::size_t> sizes, MakeHeader make, BindHeader bind) {
    sections_.clear();
    std::size_t first = 0;
    for (auto size : sizes) {
        // `first` is the running item index: sizes 3, 0 and 5 give sections starting at 0, 3 and
        // 3, and a count of 8. An empty section keeps its place and its header.
        sections_.push_back(Section{first, size});
        first += size;
    }
    // heightForWidth() takes the last placed section, so the list must not stay empty.
    if (sections_.empty()) sections_.push_back(Section{});
    makeHeader_ = std::move(make);
    bindHeader_ = std::move(bind);
    count_ = first;
    // Every cell and header may now show something else.
    for (auto& [index, cell] : live_) {
        cell->hide();
        spare_.push_back(cell);
    }
    live_.clear();
    for (auto& [section, header] : liveHeaders_) {
        header->hide();
        spareHeaders_.push_back(header);
    }
    liveHeaders_.clear();
    updateGeometry();
    updateCells();
}

int LazyCellGrid::columnsFor(int width) const {
    if (metrics_.singleColumn) return 1;
    if (metrics_.columns > 0) return metrics_.columns;
    const int step = metrics_.cellWidth + metrics_.columnSpacing;
    // n cells need n - 1 gaps, so one gap is added to the width before dividing: with cells of 120
    // and gaps of 10, a width of 510 gives 520 / 130 = 4 columns and 500 gives 510 / 130 = 3. A
    // width below one cell still gives one column.
    return std::max(1, (width + metrics_.columnSpacing) / std::max(1, step));
}

int LazyCellGrid::columns() const { return columnsFor(width()); }

int LazyCellGrid::headerSpace() const { return makeHeader_ ? metrics_.headerHeight : 0; }

// Stacks the sections from the top: a header, its rows directly below, then one row gap before the
// next section. With 3 columns, cells 100 high, gaps of 10 and headers of 30, sizes 4 and 0 give
// the first section rowsTop 30 and bottom 240 (two rows), and the second headerTop 250 and bottom
// 280.
std::vector<LazyCellGrid::Placed> LazyCellGrid::place(int columns) const {
    const auto cols = static_cast<std::size_t>(std::max(1, columns));
    std::vector<Placed> placed;
    placed.reserve(sections_.size());
    int y = 0;
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        Placed p;
        if (i > 0) y += metrics_.rowSpacing;
        p.headerTop = y;
        y += headerSpace();
        p.rowsTop = y;
        const auto rows = static_cast<int>((sections_[i].count + cols - 1) / cols);
        if (rows > 0) y += rows * metrics_.cellHeight + (rows - 1) * metrics_.rowSpacing;
        p.bottom = y;
        placed.push_back(p);
    }
    return placed;
}

int LazyCellGrid::heightForWidth(int width) const {
    if (count_ == 0 && !makeHeader_) return 0;
    return place(columnsFor(width)).back().bottom;
}

QSize LazyCellGrid::sizeHint() const {
    const int w = metrics_.singleColumn ? metrics_.cellWidth : metrics_.cellWidth * 3 + metrics_.columnSpacing * 2;
    return {w, heightForWidth(w)};
}

QSize LazyCellGrid::minimumSizeHint() const { return {metrics_.cellWidth, 0}; }

std::size_t LazyCellGrid::sectionOf(std::size_t index) const {
    // Finds the first section that starts after the item and steps one back. With starts 0, 3 and
    // 3, item 3 lands in the last one, past the empty section that shares its start.
    auto after = std::upper_bound(sections_.begin(), sections_.end(), index,
                                  [](std::size_t i, const Section& s) { return i < s.first; });
    return static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, (after - sections_.begin()) - 1));
}

QRect LazyCellGrid::cellRect(std::size_t index, int columns, const std::vector<Placed>& placed) const {
    const auto cols = static_cast<std::size_t>(std::max(1, columns));
    const auto section = sectionOf(index);
    const auto offset = index - sections_[section].first;
    const int row = static_cast<int>(offset / cols);
    int column = static_cast<int>(offset % cols);
    const int y = placed[section].rowsTop + row * (metrics_.cellHeight + metrics_.rowSpacing);
    if (metrics_.singleColumn) return {0, y, width(), metrics_.cellHeight};
    if (metrics_.rightToLeft) column = columns - 1 - column;
    int x0 = 0;
    if (metrics_.centred) {
        const int used = columns * metrics_.cellWidth + (columns - 1) * metrics_.columnSpacing;
        x0 = std::max(0, (width() - used) / 2);
    }
    return {x0 + column * (metrics_.cellWidth + metrics_.columnSpacing), y, metrics_.cellWidth, metrics_.cellHeight};
}

QRect LazyCellGrid::itemRect(std::size_t index) const {
    // Only computes, so it also answers for items that have no live cell; an index past the end
    // gets a null rectangle.
    if (index >= count_) return {};
    const int cols = columns();
    return cellRect(index, cols, place(cols));
}

// The part of the grid the scroll area shows, widened by one viewport above
// and below so a short scroll finds its cells ready.
QRect LazyCellGrid::visibleArea() const {
    if (!scrollArea_) return rect();
    auto* viewport = scrollArea_->viewport();
    // The grid's position in the viewport goes negative as it scrolls, so mapping back gives the
    // scrolled offset: a viewport 600 high, scrolled by 1000, shows from 1000 to 1600 and, once
    // widened, from 400 to 2200.
    QRect shown(mapFrom(viewport, QPoint(0, 0)), viewport->size());
    const int margin = viewport->height();
    return shown.adjusted(0, -margin, 0, margin).intersected(rect());
}

void LazyCellGrid::updateCells() {
    // Holders that don't pass height-for-width on (stacks, scroll areas)
    // still give the grid the height of all its rows.
    const int needed = heightForWidth(width());
    // Raising the minimum above the present height resizes the widget at once and can come back
    // here through resizeEvent(). It is done before any rectangle or iterator is taken, and the
    // comparison keeps the nested call from doing it again.
    if (minimumHeight() != needed) setMinimumHeight(needed);
    watchScrollArea();
    const int cols = columns();
    const auto cols_ = static_cast<std::size_t>(cols);
    const int rowStep = metrics_.cellHeight + metrics_.rowSpacing;
    const auto placed = place(cols);
    const QRect area = visibleArea();
    // The items of the rows that meet the area, section by section.
    std::vector<std::pair<std::size_t, std::size_t>> wanted;  // [first, last)
    const bool showing = area.isValid() && !area.isEmpty() && isVisible();
    if (showing) {
        for (std::size_t s = 0; s < sections_.size(); ++s) {
            const auto& section = sections_[s];
            if (section.count == 0 || placed[s].bottom < area.top() || placed[s].rowsTop > area.bottom()) continue;
            const int top = std::max(0, area.top() - placed[s].rowsTop);
            const int bottom = std::max(0, area.bottom() - placed[s].rowsTop);
            // With rows starting at 30, a step of 110 and an area from 400 to 2199, top is 370 and
            // bottom 2169, so rows 3 to 19. With 3 columns and 50 items that is items 9 up to, but
            // not including, 50.
            const auto firstRow = static_cast<std::size_t>(top / rowStep);
            const auto lastRow = static_cast<std::size_t>(bottom / rowStep);
            const auto first = std::min(section.count, firstRow * cols_);
            const auto last = std::min(section.count, (lastRow + 1) * cols_);
            if (first < last) wanted.emplace_back(section.first + first, section.first + last);
        }
    }
    auto isWanted = [&](std::size_t index) {
        for (const auto& [first, last] : wanted) {
            if (index >= first && index < last) return true;
        }
        return false;
    };
    // Cells are given up before new ones are sought, so a scroll reuses the row that left for the
    // row that enters, and make_ runs only when the spares are used up.
    for (auto it = live_.begin(); it != live_.end();) {
        if (!isWanted(it->first)) {
            it->second->hide();
            spare_.push_back(it->second);
            it = live_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [first, last] : wanted) {
        for (std::size_t index = first; index < last; ++index) {
            auto found = live_.find(index);
            QWidget* cell = nullptr;
            if (found == live_.end()) {
                if (!spare_.empty()) {
                    cell = spare_.back();
                    spare_.pop_back();
                } else {
                    cell = make_();
                    cell->setParent(this);
                    ++made_;
                }
                bind_(cell, index);
                live_.emplace(index, cell);
            } else {
                cell = found->second;
            }
            cell->setGeometry(cellRect(index, cols, placed));
            cell->show();
        }
    }
    updateHeaders(placed, showing ? area : QRect());
}

void LazyCellGrid::updateHeaders(const std::vector<Placed>& placed, const QRect& area) {
    pinned_.reset();
    if (!makeHeader_) return;
    // The top of what the viewport shows now, where a header is pinned.
    int viewTop = 0;
    if (scrollArea_) viewTop = mapFrom(scrollArea_->viewport(), QPoint(0, 0)).y();
    std::set<std::size_t> shown;
    if (area.isValid()) {
        for (std::size_t s = 0; s < sections_.size(); ++s) {
            if (placed[s].headerTop <= viewTop && viewTop < placed[s].bottom) pinned_ = s;
            if (placed[s].headerTop + metrics_.headerHeight >= area.top() && placed[s].headerTop <= area.bottom()) {
                shown.insert(s);
            }
        }
        // In a long section the header's own place may lie far above the widened area, where the
        // check above doesn't include it.
        if (pinned_) shown.insert(*pinned_);
    }
    for (auto it = liveHeaders_.begin(); it != liveHeaders_.end();) {
        if (!shown.contains(it->first)) {
            it->second->hide();
            spareHeaders_.push_back(it->second);
            it = liveHeaders_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto s : shown) {
        QWidget* header = nullptr;
        if (auto found = liveHeaders_.find(s); found != liveHeaders_.end()) {
            header = found->second;
        } else {
            if (!spareHeaders_.empty()) {
                header = spareHeaders_.back();
                spareHeaders_.pop_back();
            } else {
                header = makeHeader_();
                header->setParent(this);
            }
            bindHeader_(header, s);
            liveHeaders_.emplace(s, header);
        }
        int y = placed[s].headerTop;
        // For a section from 0 to 240 with a header of 30, a view top of 100 puts the header at
        // 100, and one of 225 puts it at 210, half pushed out.
        if (pinned_ == s) {
            // Pinned under the viewport's top until the section's end pushes it up.
            y = std::min(std::max(y, viewTop), placed[s].bottom - metrics_.headerHeight);
            y = std::max(y, placed[s].headerTop);
        }
        header->setGeometry(0, y, width(), metrics_.headerHeight);
        header->show();
        // A newly parented cell is stacked over older children, so the header is raised on each
        // pass to stay above the rows that slide under it.
        header->raise();
    }
}

// Null for an item without a live cell. A later updateCells() may bind the widget to another item,
// so callers shouldn't keep it.
QWidget* LazyCellGrid::cellAt(std::size_t index) const {
    auto found = live_.find(index);
    return found == live_.end() ? nullptr : found->second;
}

QWidget* LazyCellGrid::headerAt(std::size_t section) const {
    auto found = liveHeaders_.find(section);
    return found == liveHeaders_.end() ? nullptr : found->second;
}

void LazyCellGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateCells();
}

void LazyCellGrid::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateCells();
}

bool LazyCellGrid::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange) {
        scrollArea_ = nullptr;
        viewport_ = nullptr;
        disconnect(scrolled_);
    }
    // Content growing above the grid shifts it inside the viewport without a scroll.
    if (event->type() == QEvent::Move) updateCells();
    return QWidget::event(event);
}

// Follows the viewport's own size: a taller one shows more rows even when the grid's size stays
// the same.
bool LazyCellGrid::eventFilter(QObject* watched, QEvent* event) {
    // Compared with the viewport kept when it was watched: the scroll area
    // may be part way through its destruction when its events still come.
    if (event->type() == QEvent::Resize && scrollArea_ && watched == viewport_) updateCells();
    return QWidget::eventFilter(watched, event);
}

// The nearest scroll area around the grid decides what is visible.
void LazyCellGrid::watchScrollArea() {
    if (scrollArea_) return;
    for (auto* up = parentWidget(); up; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(up)) {
            scrollArea_ = area;
            break;
        }
    }
    if (!scrollArea_) return;
    scrolled_ = connect(scrollArea_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { updateCells(); });
    viewport_ = scrollArea_->viewport();
    viewport_->installEventFilter(this);
    // The grid is the connection's context, so this doesn't run if the grid goes first.
    connect(scrollArea_, &QObject::destroyed, this, [this] {
        scrollArea_ = nullptr;
        viewport_ = nullptr;
        disconnect(scrolled_);
    });
}

} // namespace tomelet
