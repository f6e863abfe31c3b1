#include "reader/pdf_page_view.h"

#include <algorithm>

namespace tomelet {

PdfRect PdfRect::intersected(const PdfRect& other) const {
    double left = std::max(minX(), other.minX());
    double bottom = std::max(minY(), other.minY());
    double right = std::min(maxX(), other.maxX());
    double top = std::min(maxY(), other.maxY());
    if (!(right > left) || !(top > bottom)) return {};
    return {left, bottom, right - left, top - bottom};
}

PdfPageView::ObserverToken PdfViewObservers::add(PdfPageView::Observer observer) {
    auto entry = std::make_shared<Entry>(Entry{std::move(observer)});
    std::erase_if(entries_, [](const std::weak_ptr<Entry>& e) { return e.expired(); });
    entries_.push_back(entry);
    return entry;
}

void PdfViewObservers::notify() const {
    // A copy: an observer may add or drop observers while it runs.
    auto entries = entries_;
    for (auto& weak : entries) {
        if (auto entry = weak.lock()) entry->observer();
    }
}

} // namespace tomelet
