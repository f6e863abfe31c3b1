#include "ui/qt/lazy_cell_grid.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QScrollBar>

#include <algorithm>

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
    for (auto& [index, cell] : live_) bind_(cell, index);
    updateGeometry();
    updateCells();
}

int LazyCellGrid::columnsFor(int width) const {
    if (metrics_.singleColumn) return 1;
    const int step = metrics_.cellWidth + metrics_.columnSpacing;
    return std::max(1, (width + metrics_.columnSpacing) / std::max(1, step));
}

int LazyCellGrid::columns() const { return columnsFor(width()); }

int LazyCellGrid::heightForWidth(int width) const {
    if (count_ == 0) return 0;
    const auto cols = static_cast<std::size_t>(columnsFor(width));
    const auto rows = static_cast<int>((count_ + cols - 1) / cols);
    return rows * metrics_.cellHeight + (rows - 1) * metrics_.rowSpacing;
}

QSize LazyCellGrid::sizeHint() const {
    const int w = metrics_.singleColumn ? metrics_.cellWidth : metrics_.cellWidth * 3 + metrics_.columnSpacing * 2;
    return {w, heightForWidth(w)};
}

QSize LazyCellGrid::minimumSizeHint() const { return {metrics_.cellWidth, 0}; }

QRect LazyCellGrid::cellRect(std::size_t index, int columns) const {
    const auto cols = static_cast<std::size_t>(columns);
    const int row = static_cast<int>(index / cols);
    const int column = static_cast<int>(index % cols);
    const int y = row * (metrics_.cellHeight + metrics_.rowSpacing);
    if (metrics_.singleColumn) return {0, y, width(), metrics_.cellHeight};
    return {column * (metrics_.cellWidth + metrics_.columnSpacing), y, metrics_.cellWidth, metrics_.cellHeight};
}

// The part of the grid the scroll area shows, widened by one viewport above
// and below so a short scroll finds its cells ready.
QRect LazyCellGrid::visibleArea() const {
    if (!scrollArea_) return rect();
    auto* viewport = scrollArea_->viewport();
    QRect shown(mapFrom(viewport, QPoint(0, 0)), viewport->size());
    const int margin = viewport->height();
    return shown.adjusted(0, -margin, 0, margin).intersected(rect());
}

void LazyCellGrid::updateCells() {
    // Holders that don't pass height-for-width on (stacks, scroll areas)
    // still give the grid the height of all its rows.
    const int needed = heightForWidth(width());
    if (minimumHeight() != needed) setMinimumHeight(needed);
    watchScrollArea();
    const int cols = columns();
    const int rowStep = metrics_.cellHeight + metrics_.rowSpacing;
    const QRect area = visibleArea();
    std::size_t first = 0;
    std::size_t last = 0;  // one past
    if (count_ > 0 && area.isValid() && !area.isEmpty() && isVisible()) {
        const auto cols_ = static_cast<std::size_t>(cols);
        const auto firstRow = static_cast<std::size_t>(std::max(0, area.top() / rowStep));
        const auto lastRow = static_cast<std::size_t>(std::max(0, area.bottom() / rowStep));
        first = std::min(count_, firstRow * cols_);
        last = std::min(count_, (lastRow + 1) * cols_);
    }
    for (auto it = live_.begin(); it != live_.end();) {
        if (it->first < first || it->first >= last) {
            it->second->hide();
            spare_.push_back(it->second);
            it = live_.erase(it);
        } else {
            ++it;
        }
    }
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
        cell->setGeometry(cellRect(index, cols));
        cell->show();
    }
}

QWidget* LazyCellGrid::cellAt(std::size_t index) const {
    auto found = live_.find(index);
    return found == live_.end() ? nullptr : found->second;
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
        disconnect(scrolled_);
    }
    if (event->type() == QEvent::Move) updateCells();
    return QWidget::event(event);
}

bool LazyCellGrid::eventFilter(QObject* watched, QEvent* event) {
    if (scrollArea_ && watched == scrollArea_->viewport() && event->type() == QEvent::Resize) updateCells();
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
    scrollArea_->viewport()->installEventFilter(this);
    connect(scrollArea_, &QObject::destroyed, this, [this] {
        scrollArea_ = nullptr;
        disconnect(scrolled_);
    });
}

} // namespace tomelet
