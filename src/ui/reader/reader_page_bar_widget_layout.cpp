/*
 * Passes the items' size hints to layout_ and applies the frames it returns, converting between
 * Qt's whole pixels and the layout's doubles. The size queries and setGeometry() both take their
 * input from children(), so they work from the same numbers. The order of adding matters, because
 * the third item is treated as the slider.
 */
#include "ui/reader/reader_page_bar_widget_layout.h"

#include <QWidget>

#include <cmath>

namespace tomelet {

ReaderPageBarWidgetLayout::ReaderPageBarWidgetLayout(QWidget* parent, ReaderPageBarLayout layout)
    : QLayout(parent), layout_(layout) {
    setContentsMargins(0, 0, 0, 0);
}

ReaderPageBarWidgetLayout::~ReaderPageBarWidgetLayout() {
    // Deletes only the layout items; the widgets they hold belong to their parent widget.
    for (auto* item : items_) delete item;
}

void ReaderPageBarWidgetLayout::addItem(QLayoutItem* item) { items_.push_back(item); }

int ReaderPageBarWidgetLayout::count() const { return static_cast<int>(items_.size()); }

// Must return null past the end, because Qt walks a layout's items by raising the index until it
// gets null.
QLayoutItem* ReaderPageBarWidgetLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* ReaderPageBarWidgetLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    auto* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
}

std::vector<ReaderPageBarLayout::Child> ReaderPageBarWidgetLayout::children() const {
    std::vector<ReaderPageBarLayout::Child> result;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        // An item whose widget is hidden is empty; it still gets an entry, so the slider stays at
        // index 2.
        QSize hint = items_[i]->isEmpty() ? QSize(0, 0) : items_[i]->sizeHint();
        ReaderLayoutSize size{double(hint.width()), double(hint.height())};
        // The slider: its height when offered the minimum slider width.
        if (i == 2) size.width = layout_.minimumSliderWidth();
        result.push_back({size});
    }
    return result;
}

QSize ReaderPageBarWidgetLayout::sizeHint() const {
    const auto size = layout_.sizeThatFits(children(), std::nullopt);
    // Rounded up, so a width of 100.2 asks for 101 and nothing is cut off.
    return QSize(int(std::ceil(size.width)), int(std::ceil(size.height)));
}

QSize ReaderPageBarWidgetLayout::minimumSize() const {
    // Any width works: narrower bars put the slider on its own row.
    return QSize(0, heightForWidth(0));
}

int ReaderPageBarWidgetLayout::heightForWidth(int width) const {
    return int(std::ceil(layout_.sizeThatFits(children(), double(width)).height));
}

void ReaderPageBarWidgetLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const auto kids = children();
    // Kept for placedInOneRow(), so that reports the state as of the last setGeometry().
    oneRow_ = layout_.fitsOneRow(kids, rect.width());
    const auto frames = layout_.place(kids, {double(rect.x()), double(rect.y()), double(rect.width()), double(rect.height())});
    // Runs over the frames rather than the items, so an empty result moves nothing.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto& f = frames[i];
        items_[i]->setGeometry(QRect(int(std::lround(f.x)), int(std::lround(f.y)), int(std::lround(f.width)),
                                     int(std::lround(f.height))));
    }
}

} // namespace tomelet
