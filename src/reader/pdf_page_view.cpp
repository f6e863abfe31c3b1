/*
 * Holds the page view's shared groundwork: rectangle overlap, conversion between page space and
 * the rotated page as displayed, a fallback for drawing tiles, and the observer list. The fallback
 * renders a whole page and cuts the tile from it, for sources that don't override tileJob.
 */
#include "reader/pdf_page_view.h"

#include <algorithm>
#include <cstring>

namespace tomelet {

PdfRect PdfRect::intersected(const PdfRect& other) const {
    double left = std::max(minX(), other.minX());
    double bottom = std::max(minY(), other.minY());
    double right = std::min(maxX(), other.maxX());
    double top = std::min(maxY(), other.maxY());
    // Rectangles that merely touch give the empty rectangle at the origin, as do NaN edges.
    if (!(right > left) || !(top > bottom)) return {};
    return {left, bottom, right - left, top - bottom};
}

// Page space (origin lower-left of the box, y up) to the displayed page's own
// points (origin top-left, y down, rotation applied), and back.
PdfPoint pageToDisplayed(PdfPoint p, const PdfRect& box, int rotation) {
    double u = p.x - box.x;
    double v = box.maxY() - p.y;
    // Negative turns are brought into 0 to 359, so -90 becomes 270. On a 600 × 800 box at the
    // origin turned by 90, the lower-left corner has u 0 and v 800 and is displayed at (0, 0).
    switch (((rotation % 360) + 360) % 360) {
    case 90: return {box.height - v, u};
    case 180: return {box.width - u, box.height - v};
    case 270: return {v, box.width - u};
    default: return {u, v};
    }
}
PdfPoint displayedToPage(PdfPoint d, const PdfRect& box, int rotation) {
    double u = d.x;
    double v = d.y;
    // Undoes each case of pageToDisplayed, so the two switches must change together.
    switch (((rotation % 360) + 360) % 360) {
    case 90: u = d.y; v = box.height - d.x; break;
    case 180: u = box.width - d.x; v = box.height - d.y; break;
    case 270: u = box.width - d.y; v = d.x; break;
    default: break;
    }
    return {box.x + u, box.maxY() - v};
}

PdfPageSource::TileJob PdfPageSource::tileJob(int index, double scale, PdfPixelRect region,
                                              std::int64_t maximumPixels) const {
    // The whole drawing may exceed a tile's cap; the largest page drawn is
    // what the region can come from.
    constexpr std::int64_t kWholePageCap = 24'000'000;
    auto whole = renderJob(index, scale, std::max(maximumPixels, kWholePageCap));
    if (!whole) return {};
    // The passed document goes unused, since the drawing comes from the captured page job.
    return [whole = std::move(whole), region, maximumPixels](const pdf::Document*) -> std::optional<pdf::Bitmap> {
        auto page = whole();
        if (!page) return std::nullopt;
        int left = std::max(0, region.x), top = std::max(0, region.y);
        // The sums are 64-bit so that a far-off region can't overflow int. On a page 1000 pixels
        // wide, a region at x -50 with width 200 is cut to columns 0 to 150, so a tile may be
        // smaller than its region.
        int right = std::min<std::int64_t>(page->width, std::int64_t(region.x) + std::max(0, region.width));
        int bottom = std::min<std::int64_t>(page->height, std::int64_t(region.y) + std::max(0, region.height));
        if (right <= left || bottom <= top) return std::nullopt;
        if (std::int64_t(right - left) * (bottom - top) > maximumPixels) return std::nullopt;
        pdf::Bitmap tile;
        tile.width = right - left;
        tile.height = bottom - top;
        tile.format = page->format;
        // Tile rows are packed without padding, whatever the page's own row length, hence the copy
        // row by row.
        tile.bytesPerRow = static_cast<std::size_t>(tile.width) * static_cast<std::size_t>(page->bytesPerPixel());
        tile.pixels.resize(tile.bytesPerRow * static_cast<std::size_t>(tile.height));
        for (int y = 0; y < tile.height; ++y) {
            std::memcpy(tile.pixels.data() + static_cast<std::size_t>(y) * tile.bytesPerRow,
                        page->row(top + y) + static_cast<std::size_t>(left) * static_cast<std::size_t>(page->bytesPerPixel()),
                        tile.bytesPerRow);
        }
        return tile;
    };
}

PdfPageView::ObserverToken PdfViewObservers::add(PdfPageView::Observer observer) {
    // The list keeps only a weak reference, so the returned token is what keeps the observer
    // registered; dropping it ends the notifications.
    auto entry = std::make_shared<Entry>(Entry{std::move(observer)});
    std::erase_if(entries_, [](const std::weak_ptr<Entry>& e) { return e.expired(); });
    entries_.push_back(entry);
    return entry;
}

void PdfViewObservers::notify() const {
    // A copy: an observer may add or drop observers while it runs.
    auto entries = entries_;
    for (auto& weak : entries) {
        // Locking keeps an observer alive through its own call even if it drops its token. One
        // dropped earlier in the round is skipped, and one added during it waits for the next.
        if (auto entry = weak.lock()) entry->observer();
    }
}

} // namespace tomelet
