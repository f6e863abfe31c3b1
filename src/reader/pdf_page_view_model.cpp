/*
 * Lays out a document's pages in rows and keeps the scroll position, scale and text selection of a
 * page view as plain state. Page frames are not stored: rows() works them out from the document,
 * mode, scale and viewport on each call, and scrolling, fitting and point conversion build on it.
 * In paged modes pagedRow_ picks the row shown; in continuous modes the row follows from the
 * scroll. Changes must settle scale first, then scroll, and only then reach viewChanged() and the
 * observers. Selections are line and character indexes into text lines cached per page.
 */
#include "reader/pdf_page_view_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tomelet {

PdfPageViewModel::PdfPageViewModel() = default;
PdfPageViewModel::~PdfPageViewModel() = default;

// Paged modes show one row at a time, chosen by pagedRow_; scroll_.y then moves within that row,
// not through the document.
bool PdfPageViewModel::paged() const {
    return mode_ == PdfDisplayMode::singlePage || mode_ == PdfDisplayMode::twoUp;
}

int PdfPageViewModel::columns() const {
    return (mode_ == PdfDisplayMode::twoUp || mode_ == PdfDisplayMode::twoUpContinuous) ? 2 : 1;
}

// Margins are in view points and do not grow with the scale: rows() adds them after scaling, and
// fitScaleNow() takes them off the viewport before dividing.
PdfPageView::Margins PdfPageViewModel::pageBreakMargins() const {
    double m = pageBreaks_ ? kPageBreakMargin : 0;
    return {m, m, m, m};
}

// Size in points at scale 1, sides swapped for a quarter turn: 600 × 800 turned by 90 gives 800 ×
// 600. A missing page has no size, so it takes up its margins alone in a row.
PdfSize PdfPageViewModel::displayedPageSize(int index) const {
    if (!document_) return {};
    auto box = document_->pageBounds(index, displayBox());
    if (!box) return {};
    if (document_->pageRotation(index) % 180 != 0) return {box->height, box->width};
    return {box->width, box->height};
}

// Page indexes by row. Each page is in exactly one row, in ascending order, and no row is empty,
// which callers rely on when they take front(). Five pages in two columns give {0,1} {2,3} {4}; as
// a book they give {0} {1,2} {3,4}.
std::vector<std::vector<int>> PdfPageViewModel::rowIndexes() const {
    std::vector<std::vector<int>> rows;
    int count = document_ ? document_->pageCount() : 0;
    if (columns() == 1) {
        for (int i = 0; i < count; ++i) rows.push_back({i});
        return rows;
    }
    int i = 0;
    if (asBook_ && count > 0) rows.push_back({i++});
    for (; i < count; i += 2) {
        if (i + 1 < count) rows.push_back({i, i + 1});
        else rows.push_back({i});
    }
    return rows;
}

std::optional<int> PdfPageViewModel::rowOfPage(int index) const {
    auto rows = rowIndexes();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (std::find(rows[r].begin(), rows[r].end(), index) != rows[r].end()) return static_cast<int>(r);
    }
    return std::nullopt;
}

// Frames are in content coordinates: view points at the current scale from the content's top-left,
// without the scroll, and excluding margins. The first pass measures rows, as centring needs the
// widest one; the second places the pages. With margins off, a page 100 wide at scale 2 in a
// viewport of 500 gets x = (500 - 200) / 2 = 150.
std::vector<std::vector<PdfPageViewModel::PlacedPage>> PdfPageViewModel::rows() const {
    auto indexes = rowIndexes();
    Margins m = pageBreakMargins();
    std::vector<std::vector<PlacedPage>> rows;
    std::vector<double> widths;
    double widest = 0;
    for (auto& row : indexes) {
        double width = 0;
        double height = 0;
        for (int index : row) {
            PdfSize size = displayedPageSize(index);
            width += size.width * scale_ + m.left + m.right;
            height = std::max(height, size.height * scale_ + m.top + m.bottom);
        }
        widths.push_back(width);
        widest = std::max(widest, width);
        std::vector<PlacedPage> placed;
        // The frame's height holds the row's height, margins included, until the second pass reads
        // it back and overwrites the frame.
        for (int index : row) placed.push_back({index, {0, 0, 0, height}});
        rows.push_back(std::move(placed));
    }
    // Rows narrower than the view are centred; paged rows lower than the view too.
    double contentWidth = std::max(widest, viewport_.width);
    double y = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        auto& row = rows[r];
        double rowHeight = row.empty() ? 0 : row.front().frame.height;
        // Each paged row is placed from the top on its own, so frames of different rows overlap; a
        // caller must pick one row before using them together.
        double top = paged() ? std::max(0.0, (viewport_.height - rowHeight) / 2) : y;
        double x = (contentWidth - widths[r]) / 2;
        // Right to left: the first page of a row sits on the right.
        std::vector<std::size_t> order(row.size());
        // Only the order of placing is turned round: for two pages it is 1, 0, so the second page
        // gets the smaller x. The row itself stays in reading order, and front() is still its
        // lowest page.
        for (std::size_t k = 0; k < row.size(); ++k) order[k] = rtl_ ? row.size() - 1 - k : k;
        for (std::size_t k : order) {
            PdfSize size = displayedPageSize(row[k].index);
            double w = size.width * scale_;
            double h = size.height * scale_;
            // rowHeight includes the margins, so the tallest page starts one margin below the
            // row's top and a shorter neighbour is centred beside it.
            row[k].frame = {x + m.left, top + (rowHeight - h) / 2, w, h};
            x += w + m.left + m.right;
        }
        if (!paged()) y += rowHeight;
    }
    return rows;
}

// Counts pages and margins but not the space added by centring, so the result can be smaller than
// the viewport. In paged modes it covers the current row alone.
PdfSize PdfPageViewModel::contentSize() const {
    auto all = rows();
    Margins m = pageBreakMargins();
    auto rowSize = [&](const std::vector<PlacedPage>& row) {
        double width = 0;
        double height = 0;
        for (auto& p : row) {
            width += p.frame.width + m.left + m.right;
            height = std::max(height, p.frame.height + m.top + m.bottom);
        }
        return PdfSize{width, height};
    };
    if (all.empty()) return {};
    if (paged()) return rowSize(all[static_cast<std::size_t>(std::clamp<int>(pagedRow_, 0, int(all.size()) - 1))]);
    PdfSize total;
    for (auto& row : all) {
        PdfSize s = rowSize(row);
        total.width = std::max(total.width, s.width);
        total.height += s.height;
    }
    return total;
}

// Content smaller than the viewport gives 0 on that axis, which keeps the bounds in clampScroll()
// in order and pins the scroll there. Content 600 wide in a viewport of 500 can scroll by 100.
PdfSize PdfPageViewModel::scrollRange() const {
    PdfSize content = contentSize();
    return {std::max(0.0, content.width - viewport_.width), std::max(0.0, content.height - viewport_.height)};
}

// Needed after changes of scale, viewport or rows, since each of them can shrink the range under
// the present scroll.
void PdfPageViewModel::clampScroll() {
    PdfSize range = scrollRange();
    scroll_.x = std::clamp(scroll_.x, 0.0, range.width);
    scroll_.y = std::clamp(scroll_.y, 0.0, range.height);
}

// The last row starting at or above the top of the view in continuous modes. Gives 0 without rows
// too, so a caller must check for pages before indexing with it.
int PdfPageViewModel::currentRow() const {
    auto all = rows();
    if (all.empty()) return 0;
    if (paged()) return std::clamp<int>(pagedRow_, 0, int(all.size()) - 1);
    int current = 0;
    Margins m = pageBreakMargins();
    for (std::size_t r = 0; r < all.size(); ++r) {
        double top = all[r].front().frame.y - m.top;
        // Half a point of slack absorbs rounding: a row starting at 100 is already current at a
        // scroll of 99.6.
        if (top <= scroll_.y + 0.5) current = static_cast<int>(r);
        else break;
    }
    return current;
}

std::optional<int> PdfPageViewModel::currentPage() const {
    if (!document_ || document_->pageCount() == 0) return std::nullopt;
    auto indexes = rowIndexes();
    const auto& row = indexes[static_cast<std::size_t>(currentRow())];
    // The page last asked for counts only while its row is current: after goToPage(3) the row
    // {2,3} reports 3, not 2. Scrolling away does not clear requested_, so it applies again once
    // that row returns.
    if (requested_ && std::find(row.begin(), row.end(), *requested_) != row.end()) return requested_;
    return row.front();
}

// The frame is in content coordinates, scroll not taken off. Each call lays out the whole
// document, so avoid calling it in a loop over pages.
std::optional<PdfPageViewModel::PlacedPage> PdfPageViewModel::placedPage(int index) const {
    for (auto& row : rows()) {
        for (auto& p : row) {
            if (p.index == index) return p;
        }
    }
    return std::nullopt;
}

// Frames here have the scroll taken off, so they are in view coordinates, unlike those of rows()
// and placedPage().
std::vector<PdfPageViewModel::PlacedPage> PdfPageViewModel::visiblePages() const {
    std::vector<PlacedPage> result;
    auto all = rows();
    if (all.empty()) return result;
    auto shift = [&](PlacedPage p) {
        p.frame.x -= scroll_.x;
        p.frame.y -= scroll_.y;
        return p;
    };
    if (paged()) {
        for (auto& p : all[static_cast<std::size_t>(currentRow())]) result.push_back(shift(p));
        return result;
    }
    for (auto& row : all) {
        for (auto& p : row) {
            PlacedPage s = shift(p);
            // Only the vertical extent is tested: a page scrolled out sideways is still returned,
            // while one that merely touches the top or bottom edge is not.
            if (s.frame.maxY() > 0 && s.frame.y < viewport_.height) result.push_back(s);
        }
    }
    return result;
}

void PdfPageViewModel::setScrollPosition(PdfPoint position) {
    // Read before the scroll changes, so afterMove() can tell whether the page did.
    auto previous = currentPage();
    scroll_ = position;
    clampScroll();
    afterMove(previous);
}


// Goes from page space to displayed points, then to content by scale and frame, then to the view
// by the scroll. With displayed y 50, scale 2, frame y 400 and scroll 300 the result is 400 + 100
// - 300 = 200. A missing page gives {0, 0}, which a caller can't tell from a real point.
PdfPoint PdfPageViewModel::convertPointFromPage(PdfPoint pagePoint, int pageIndex) const {
    auto placed = placedPage(pageIndex);
    auto box = pageBounds(pageIndex, displayBox());
    if (!placed || !box) return {};
    PdfPoint d = pageToDisplayed(pagePoint, *box, pageRotation(pageIndex));
    return {placed->frame.x + d.x * scale_ - scroll_.x, placed->frame.y + d.y * scale_ - scroll_.y};
}

// Two opposite corners are enough because pages turn by quarter turns; min and abs put the corners
// in order again after the y flip and the rotation.
PdfRect PdfPageViewModel::convertRectFromPage(const PdfRect& r, int pageIndex) const {
    PdfPoint a = convertPointFromPage({r.minX(), r.minY()}, pageIndex);
    PdfPoint b = convertPointFromPage({r.maxX(), r.maxY()}, pageIndex);
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
}

// The inverse of convertPointFromPage(). The result is not cut to the page, so a view point in a
// margin gives a point outside the page's box.
PdfPoint PdfPageViewModel::convertPointToPage(PdfPoint viewPoint, int pageIndex) const {
    auto placed = placedPage(pageIndex);
    auto box = pageBounds(pageIndex, displayBox());
    if (!placed || !box || !(scale_ > 0)) return {};
    PdfPoint d{(viewPoint.x + scroll_.x - placed->frame.x) / scale_, (viewPoint.y + scroll_.y - placed->frame.y) / scale_};
    return displayedToPage(d, *box, pageRotation(pageIndex));
}

// The view's top-left may lie in a margin, so the point can be off the page; goToDestination() and
// setScaleInternal() clamp it when they use it.
std::optional<PdfDestination> PdfPageViewModel::currentDestination() const {
    auto page = currentPage();
    if (!page) return std::nullopt;
    PdfPoint p = convertPointToPage({0, 0}, *page);
    return PdfDestination{*page, p.x, p.y};
}

// Ends a move: the view is told first, then page observers if the page differs. `previousPage`
// must have been read before any state changed.
void PdfPageViewModel::afterMove(std::optional<int> previousPage) {
    viewChanged(false);
    if (currentPage() != previousPage) pageChanged_.notify();
}

void PdfPageViewModel::goToPage(int pageIndex) {
    goToDestination({pageIndex, std::nullopt, std::nullopt});
}

// An index outside the document is ignored. A missing x keeps the horizontal scroll; a missing y
// goes to the start of the page.
void PdfPageViewModel::goToDestination(const PdfDestination& destination) {
    if (!document_ || destination.pageIndex < 0 || destination.pageIndex >= document_->pageCount()) return;
    auto previous = currentPage();
    // Set before any scrolling so that currentPage() and the fit already refer to the page asked
    // for.
    requested_ = destination.pageIndex;
    if (paged()) {
        int row = rowOfPage(destination.pageIndex).value_or(0);
        bool newRow = row != pagedRow_;
        pagedRow_ = row;
        scroll_ = {scroll_.x, 0};
        // Auto-scaling fits each row as it comes.
        if (newRow) applyAutoScale();
    }
    auto placed = placedPage(destination.pageIndex);
    auto box = pageBounds(destination.pageIndex, displayBox());
    if (placed && box) {
        // A point off its page is taken at the page's nearest edge.
        double x = std::clamp(destination.x.value_or(box->minX()), box->minX(), box->maxX());
        double y = std::clamp(destination.y.value_or(box->maxY()), box->minY(), box->maxY());
        PdfPoint d = pageToDisplayed({x, y}, *box, pageRotation(destination.pageIndex));
        Margins m = pageBreakMargins();
        if (destination.y || !paged()) {
            // For an unturned box 800 high from 0, y = 700 is 100 below the top, so at scale 2 the
            // scroll is the frame's y + 200. Without y the top edge is used and the margin above
            // it stays in view.
            scroll_.y = placed->frame.y + d.y * scale_ - (destination.y ? 0 : m.top);
        }
        if (destination.x) scroll_.x = placed->frame.x + d.x * scale_;
    }
    clampScroll();
    afterMove(previous);
}

// Steps by rows, so a spread moves two pages at once. At the first row, or without pages, nothing
// happens.
void PdfPageViewModel::goToPreviousRow() {
    auto indexes = rowIndexes();
    int row = currentRow();
    if (row > 0) goToPage(indexes[static_cast<std::size_t>(row - 1)].front());
}

void PdfPageViewModel::goToNextRow() {
    auto indexes = rowIndexes();
    int row = currentRow();
    if (row + 1 < int(indexes.size())) goToPage(indexes[static_cast<std::size_t>(row + 1)].front());
}

// The scale that fits the current row, or 0 when there is none to give. Continuous modes fit the
// width alone; paged modes take the smaller of both. With margins off, a 600 × 800 page in a 900 ×
// 1000 viewport gives 1.5 by width and 1.25 by height: 1.5 continuous, 1.25 paged.
double PdfPageViewModel::fitScaleNow() const {
    if (!document_ || document_->pageCount() == 0) return 0;
    auto indexes = rowIndexes();
    const auto& row = indexes[static_cast<std::size_t>(currentRow())];
    Margins m = pageBreakMargins();
    double width = 0;
    double height = 0;
    for (int index : row) {
        PdfSize size = displayedPageSize(index);
        width += size.width;
        height = std::max(height, size.height);
    }
    // A lone page of a spread layout is fitted as half of a spread.
    int cols = columns();
    double slots = std::max<double>(cols, double(row.size()));
    // One page 600 wide in a two-column layout counts as 1200, so a cover gets the same width fit
    // as a spread of two such pages.
    if (int(row.size()) < cols) width *= slots / double(row.size());
    if (!(width > 0) || !(height > 0)) return 0;
    double byWidth = (viewport_.width - (m.left + m.right) * slots) / width;
    if (!paged()) return std::max(byWidth, 0.0);
    double byHeight = (viewport_.height - (m.top + m.bottom)) / height;
    return std::max(std::min(byWidth, byHeight), 0.0);
}

double PdfPageViewModel::scaleFactorForSizeToFit() const { return fitScaleNow(); }

// Changes the scale for both automatic and manual scaling, and leaves autoScales_ alone so that
// fitting does not switch itself off. An unchanged scale returns early, without notifying anyone.
void PdfPageViewModel::setScaleInternal(double scale) {
    // std::clamp needs its bounds in order, so a maximum below the minimum gives way to the
    // minimum.
    scale = std::clamp(scale, minScale_, std::max(minScale_, maxScale_));
    // Written as a negated test so that a NaN is turned away as well.
    if (!(scale > 0) || scale == scale_) return;
    // Taken before scale_ changes, because the conversion to page space uses the current scale.
    auto anchor = currentDestination();
    scale_ = scale;
    if (anchor) {
        // Keep the same point at the top-left; no page report of its own.
        if (paged()) pagedRow_ = rowOfPage(anchor->pageIndex).value_or(pagedRow_);
        auto placed = placedPage(anchor->pageIndex);
        auto box = pageBounds(anchor->pageIndex, displayBox());
        if (placed && box && anchor->x && anchor->y) {
            // A point in the margin around the page is taken at the page's edge.
            PdfPoint p{std::clamp(*anchor->x, box->minX(), box->maxX()), std::clamp(*anchor->y, box->minY(), box->maxY())};
            PdfPoint d = pageToDisplayed(p, *box, pageRotation(anchor->pageIndex));
            // Frames were computed again with the new scale, so this puts the anchor back at the
            // view's top-left; clampScroll() may still shift it near the content's ends.
            scroll_ = {placed->frame.x + d.x * scale_, placed->frame.y + d.y * scale_};
        }
    }
    clampScroll();
    viewChanged(true);
    scaleChanged_.notify();
}

// A fit of 0, from no pages or a viewport smaller than the margins, leaves the present scale in
// place.
void PdfPageViewModel::applyAutoScale() {
    if (!autoScales_) return;
    double fit = fitScaleNow();
    if (fit > 0) setScaleInternal(fit);
}

// Turning it off keeps the scale last fitted; turning it on fits at once.
void PdfPageViewModel::setAutoScales(bool on) {
    if (autoScales_ == on) return;
    autoScales_ = on;
    applyAutoScale();
}

void PdfPageViewModel::setScaleFactor(double scale) {
    // Not a number keeps the current scale; the rest is clamped to the
    // view's bounds, so no stored or typed value asks for a gigantic drawing.
    if (std::isnan(scale)) return;
    // A scale set by hand ends auto-scaling even when clamping leaves the scale as it was.
    // zoomIn() and zoomOut() come through here too.
    autoScales_ = false;
    setScaleInternal(scale);
}

// Raising the minimum above the current scale pulls the scale up at once, without ending
// auto-scaling. A bound that is not finite and positive is ignored.
void PdfPageViewModel::setMinScaleFactor(double scale) {
    if (!std::isfinite(scale) || scale <= 0) return;
    minScale_ = scale;
    if (scale_ < minScale_) setScaleInternal(minScale_);
}

void PdfPageViewModel::setMaxScaleFactor(double scale) {
    if (!std::isfinite(scale) || scale <= 0) return;
    maxScale_ = scale;
    if (scale_ > maxScale_) setScaleInternal(maxScale_);
}

// Steps multiply, so zooming in and then out returns to about the same scale unless a bound cut
// one of them short.
void PdfPageViewModel::zoomIn() { setScaleFactor(scale_ * kZoomStep); }
void PdfPageViewModel::zoomOut() { setScaleFactor(scale_ / kZoomStep); }

void PdfPageViewModel::setViewportSize(PdfSize size) {
    if (size == viewport_) return;
    auto previous = currentPage();
    // Taken before the viewport changes, since the centring of pages depends on its width.
    auto anchor = currentDestination();
    viewport_ = size;
    applyAutoScale();
    if (anchor && !paged()) {
        // Keep the top-left point where it is in the document.
        auto keep = requested_;
        goToDestination(*anchor);
        // goToDestination() records the anchor's page as requested; a mere resize must not replace
        // the page that was asked for.
        requested_ = keep;
    }
    clampScroll();
    afterMove(previous);
}

void PdfPageViewModel::setBoundsSize(PdfSize size) { bounds_ = size; }

// The order matters to the hooks: willResize runs while the old sizes are still in place and only
// when the bounds differ; didLayout runs after the new layout each time, changed or not.
void PdfPageViewModel::resizeView(PdfSize bounds, PdfSize viewport) {
    if (bounds != bounds_ && hooks_.willResize) hooks_.willResize();
    bounds_ = bounds;
    setViewportSize(viewport);
    if (hooks_.didLayout) hooks_.didLayout();
}

// True means the monitor took the key; without a monitor the answer is false.
bool PdfPageViewModel::deliverKey(const ReaderKeyEvent& event) {
    // A copy: the monitor may replace itself.
    auto monitor = hooks_.keyMonitor;
    return monitor && monitor(event);
}

void PdfPageViewModel::deliverMouseDown(const ReaderMouseDown& event) {
    // A copy, so that a recognizer may change the hooks while the loop runs. Each recognizer gets
    // the event; none can stop the others.
    auto recognizers = hooks_.clickRecognizers;
    for (auto& r : recognizers) {
        if (r.mouseDown) r.mouseDown(event);
    }
}

void PdfPageViewModel::deliverClick(const ReaderClick& click) {
    auto recognizers = hooks_.clickRecognizers;
    for (auto& r : recognizers) {
        if (r.clicked) r.clicked(click);
    }
}

// The provider is asked each time a menu is built, so its items can follow the state at that
// moment.
std::vector<ReaderMenuItem> PdfPageViewModel::contextMenu(std::vector<ReaderMenuItem> defaultItems) const {
    std::vector<ReaderMenuItem> readerItems;
    if (hooks_.contextMenuProvider) readerItems = hooks_.contextMenuProvider();
    return readerContextMenu(std::move(defaultItems), std::move(readerItems));
}

// The scale comes first because the scroll range depends on it.
void PdfPageViewModel::layoutDocumentView() {
    applyAutoScale();
    clampScroll();
    viewChanged(false);
}

namespace {
// Tells whether the value changed, so setters can skip a layout and its notifications when it did
// not.
template <class T>
bool assign(T& slot, T value) {
    if (slot == value) return false;
    slot = value;
    return true;
}
} // namespace

// `page` must be read before the layout setting changes. Recording it as requested keeps page 3
// current when it lands in the spread {2,3}, where front() would give 2.
void PdfPageViewModel::relayoutKeeping(std::optional<int> page) {
    // The page shown before stays shown; only a different page is reported.
    if (page) {
        requested_ = page;
        if (paged()) {
            // The row must be set before applyAutoScale(), which fits the current row.
            pagedRow_ = rowOfPage(*page).value_or(0);
            scroll_.y = 0;
        }
    }
    applyAutoScale();
    if (page && !paged()) {
        // Done after scaling, because the frame's position depends on the scale. The horizontal
        // scroll is merely clamped.
        if (auto placed = placedPage(*page)) scroll_.y = placed->frame.y - pageBreakMargins().top;
    }
    clampScroll();
    viewChanged(true);
    if (currentPage() != page) pageChanged_.notify();
}

void PdfPageViewModel::setDisplayMode(PdfDisplayMode mode) {
    // Read first: once the mode changes, the same scroll and pagedRow_ would refer to the new
    // rows.
    auto page = currentPage();
    if (!assign(mode_, mode)) return;
    relayoutKeeping(page);
}

void PdfPageViewModel::setDisplaysAsBook(bool on) {
    auto page = currentPage();
    if (!assign(asBook_, on)) return;
    relayoutKeeping(page);
}

void PdfPageViewModel::setDisplayDirection(PdfDisplayDirection direction) { direction_ = direction; }

// Mirrors pages within their row; row sizes and the rows themselves stay the same, so neither
// scale nor scroll needs adjusting.
void PdfPageViewModel::setDisplaysRTL(bool on) {
    if (assign(rtl_, on)) viewChanged(true);
}

void PdfPageViewModel::setDisplaysPageBreaks(bool on) {
    if (!assign(pageBreaks_, on)) return;
    // Margins count in the fit, so an auto-scaled view needs a new scale before it is drawn.
    applyAutoScale();
    viewChanged(true);
}

void PdfPageViewModel::setOverlayProvider(OverlayProvider provider) {
    overlayProvider_ = std::move(provider);
    viewChanged(false);
}

void PdfPageViewModel::redisplayOverlay(int pageIndex) { overlayChanged(pageIndex); }

void PdfPageViewModel::setBackgroundColor(std::optional<Color> color) {
    background_ = color;
    viewChanged(false);
}

void PdfPageViewModel::redisplay() { viewChanged(true); }

// Scroll, row, requested page and selection are reset before fitting, because they refer to the
// old document and the fit reads the current row. The page is reported even if its index is again
// 0; the selection only if there was one.
void PdfPageViewModel::setDocument(std::shared_ptr<const PdfPageSource> document) {
    if (document == document_) return;
    document_ = std::move(document);
    scroll_ = {};
    pagedRow_ = 0;
    requested_.reset();
    bool hadSelection = selected_.has_value();
    selected_.reset();
    // Entries are keyed by the document's address, which a later document could reuse, so they
    // must not outlive the change.
    linesCache_.clear();
    applyAutoScale();
    viewChanged(true);
    pageChanged_.notify();
    if (hadSelection) selectionChanged_.notify();
}

// Looks at visible pages alone, even for `nearest`. The right and bottom edges are excluded, so a
// point on an edge shared by two pages belongs to one of them.
std::optional<int> PdfPageViewModel::pageForPoint(PdfPoint viewPoint, bool nearest) const {
    std::optional<int> best;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (auto& p : visiblePages()) {
        const PdfRect& f = p.frame;
        if (viewPoint.x >= f.minX() && viewPoint.x < f.maxX() && viewPoint.y >= f.minY() && viewPoint.y < f.maxY()) {
            return p.index;
        }
        // One of the three is positive only when the point is outside on that axis. A point 10
        // left of a page and level with it has dx 10, dy 0, distance 100; squared distances are
        // enough for comparing.
        double dx = std::max({f.minX() - viewPoint.x, 0.0, viewPoint.x - f.maxX()});
        double dy = std::max({f.minY() - viewPoint.y, 0.0, viewPoint.y - f.maxY()});
        double distance = dx * dx + dy * dy;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = p.index;
        }
    }
    return nearest ? best : std::nullopt;
}

std::optional<PdfRect> PdfPageViewModel::pageBounds(int pageIndex, PdfDisplayBox box) const {
    if (!document_) return std::nullopt;
    return document_->pageBounds(pageIndex, box);
}

int PdfPageViewModel::pageRotation(int pageIndex) const {
    return document_ ? document_->pageRotation(pageIndex) : 0;
}

std::optional<PdfAnnotationInfo> PdfPageViewModel::annotationAtPoint(int pageIndex, PdfPoint pagePoint) const {
    if (!document_) return std::nullopt;
    auto annotations = document_->annotations(pageIndex);
    // The one drawn last lies on top.
    for (auto it = annotations.rbegin(); it != annotations.rend(); ++it) {
        const PdfRect& b = it->bounds;
        // All four edges count as inside here, so an annotation without width or height can still
        // be hit.
        if (pagePoint.x >= b.minX() && pagePoint.x <= b.maxX() && pagePoint.y >= b.minY() && pagePoint.y <= b.maxY()) {
            return *it;
        }
    }
    return std::nullopt;
}

// The reference holds only until the next call, which may reorder, erase or reallocate the cache;
// don't keep one across another lookup. A page outside the document gives an empty list.
const std::vector<PdfPageSource::TextLine>& PdfPageViewModel::linesOf(int page) const {
    static const std::vector<PdfPageSource::TextLine> none;
    if (!document_ || page < 0 || page >= document_->pageCount()) return none;
    std::uint64_t identity = document_->pageIdentity(page);
    for (auto it = linesCache_.begin(); it != linesCache_.end(); ++it) {
        // The identity catches a page inserted before this one: the index is the same but the text
        // is another page's.
        if (it->document == document_.get() && it->page == page && it->identity == identity) {
            // Moves the hit to the back, so the front is the entry unused the longest: a hit on 1
            // in [1, 2, 3] leaves [2, 3, 1].
            std::rotate(it, it + 1, linesCache_.end());
            return linesCache_.back().lines;
        }
    }
    // A selection spans few pages; text extraction is slow enough to keep them.
    constexpr std::size_t kCachedPages = 8;
    if (linesCache_.size() >= kCachedPages) linesCache_.erase(linesCache_.begin());
    auto lines = document_->textLines(page);
    // Each cached line thus has a character, which the size() - 1 in the selection code depends
    // on. Line numbers count the remaining lines.
    std::erase_if(lines, [](const PdfPageSource::TextLine& line) { return line.empty(); });
    linesCache_.push_back({document_.get(), page, identity, std::move(lines)});
    return linesCache_.back().lines;
}

namespace {

// Zero for a point inside the rectangle or on its edge.
double distanceTo(const PdfRect& r, PdfPoint p) {
    double dx = std::max({r.minX() - p.x, 0.0, p.x - r.maxX()});
    double dy = std::max({r.minY() - p.y, 0.0, p.y - r.maxY()});
    return std::hypot(dx, dy);
}

// `from` and `to` are both included, and a `to` past the end is cut to the line.
PdfRect boundsOf(const PdfPageSource::TextLine& line, std::size_t from, std::size_t to) {
    double left = std::numeric_limits<double>::infinity(), bottom = left;
    double right = -left, top = -left;
    for (std::size_t k = from; k <= to && k < line.size(); ++k) {
        const auto& b = line[k].box;
        left = std::min(left, b.minX());
        bottom = std::min(bottom, b.minY());
        right = std::max(right, b.maxX());
        top = std::max(top, b.maxY());
    }
    // With no character in the range, left is still +infinity and right -infinity, so this gives
    // an empty rectangle.
    if (!(right >= left)) return {};
    return {left, bottom, right - left, top - bottom};
}

// The first Unicode scalar of a UTF-8 character.
char32_t scalarOf(const std::string& text) {
    if (text.empty()) return 0;
    // A byte past the end reads as 0, so a character cut short is not read beyond its string.
    auto b = [&](std::size_t i) { return i < text.size() ? char32_t(static_cast<unsigned char>(text[i]) & 0x3F) : 0; };
    unsigned char lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return lead;
    if (lead >= 0xF0) return (char32_t(lead & 0x07) << 18) | (b(1) << 12) | (b(2) << 6) | b(3);
    // For あ, bytes E3 81 82: 3 << 12 gives 0x3000, 1 << 6 adds 0x40 and the last byte 2, making
    // 0x3042.
    if (lead >= 0xE0) return (char32_t(lead & 0x0F) << 12) | (b(1) << 6) | b(2);
    return (char32_t(lead & 0x1F) << 6) | b(1);
}

// The kind of character a word is made of; 0 for a character that stands alone.
int wordKind(const std::string& text) {
    char32_t c = scalarOf(text);
    // ASCII, accented Latin and full-width forms. Scripts outside these ranges and the ones below,
    // such as Greek or Cyrillic, get 0 and are selected one character at a time.
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
        (c >= 0xC0 && c <= 0x24F) || (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF3A) ||
        (c >= 0xFF41 && c <= 0xFF5A)) {
        return 1; // letters and digits
    }
    if (c >= 0x3041 && c <= 0x309F) return 2; // hiragana
    // Includes the small extensions and half-width forms; the long vowel mark U+30FC is in range
    // too, so コーヒー stays one word.
    if ((c >= 0x30A1 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0xFF66 && c <= 0xFF9F)) return 3;
    // U+3005 is the repeat mark 々, which keeps 時々 in one piece.
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) || c == 0x3005 ||
        (c >= 0x20000 && c <= 0x2FFFF)) {
        return 4; // kanji
    }
    return 0;
}

} // namespace

// Narrows down from the nearest visible page to a line and then to a character, so a press beside
// the text still gives a position. Nothing comes back only when no page is visible or the page has
// no text.
std::optional<PdfPageViewModel::TextPosition> PdfPageViewModel::textPositionAt(PdfPoint viewPoint) const {
    auto page = pageForPoint(viewPoint, true);
    if (!page) return std::nullopt;
    const auto& lines = linesOf(*page);
    if (lines.empty()) return std::nullopt;
    PdfPoint p = convertPointToPage(viewPoint, *page);
    // A point within a line's band (between its top and bottom, or a
    // column's sides) is on that line however far along it lies: a press in a
    // paragraph's indent is on its first line, not on the unindented line
    // below that may lie nearer. Elsewhere the nearest line wins.
    int bestLine = 0;
    bool bestInBand = false;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const PdfRect bounds = boundsOf(lines[l], 0, lines[l].size() - 1);
        // A line taller than it is wide is taken as vertical text, whose band runs along x.
        const bool column = bounds.height > bounds.width;
        const bool inBand = column ? p.x >= bounds.minX() && p.x <= bounds.maxX()
                                   : p.y >= bounds.minY() && p.y <= bounds.maxY();
        const double d = distanceTo(bounds, p);
        // A line in band beats one out of band at any distance; between equals the nearer wins,
        // and a tie keeps the earlier line. A press level with two columns therefore picks the
        // nearer one.
        if ((inBand && !bestInBand) || (inBand == bestInBand && d < bestDistance)) {
            bestInBand = inBand;
            bestDistance = d;
            bestLine = int(l);
        }
    }
    const auto& line = lines[static_cast<std::size_t>(bestLine)];
    int bestCharacter = 0;
    // Reset, since it still holds the line's distance, which could be smaller than that of each
    // character.
    bestDistance = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < line.size(); ++k) {
        double d = distanceTo(line[k].box, p);
        if (d < bestDistance) {
            bestDistance = d;
            bestCharacter = int(k);
        }
    }
    return TextPosition{*page, bestLine, bestCharacter};
}

// Both ends are included; the character in `position` plays no part.
std::optional<std::pair<PdfPageViewModel::TextPosition, PdfPageViewModel::TextPosition>>
PdfPageViewModel::lineAt(TextPosition position) const {
    const auto& lines = linesOf(position.page);
    if (position.line < 0 || position.line >= int(lines.size())) return std::nullopt;
    int last = int(lines[static_cast<std::size_t>(position.line)].size()) - 1;
    return std::pair{TextPosition{position.page, position.line, 0}, TextPosition{position.page, position.line, last}};
}

// Grows from the character in both directions while the kind stays the same, within this line. In
// 東京へ行く a press on 東 gives 東京, as へ is of another kind; punctuation, of kind 0, is taken alone.
std::optional<std::pair<PdfPageViewModel::TextPosition, PdfPageViewModel::TextPosition>>
PdfPageViewModel::wordAt(TextPosition position) const {
    const auto& lines = linesOf(position.page);
    if (position.line < 0 || position.line >= int(lines.size())) return std::nullopt;
    const auto& line = lines[static_cast<std::size_t>(position.line)];
    int at = std::clamp(position.character, 0, int(line.size()) - 1);
    int kind = wordKind(line[static_cast<std::size_t>(at)].text);
    int first = at, last = at;
    if (kind != 0) {
        while (first > 0 && wordKind(line[static_cast<std::size_t>(first - 1)].text) == kind) --first;
        while (last + 1 < int(line.size()) && wordKind(line[static_cast<std::size_t>(last + 1)].text) == kind) ++last;
    }
    return std::pair{TextPosition{position.page, position.line, first}, TextPosition{position.page, position.line, last}};
}

// The same range again returns early, so dragging within one character neither repaints nor
// notifies.
void PdfPageViewModel::setSelected(std::optional<std::pair<TextPosition, TextPosition>> range) {
    if (range == selected_) return;
    selected_ = range;
    viewChanged(false);
    selectionChanged_.notify();
}

// Accepts the ends in either order. If either line does not exist, the present selection stays.
void PdfPageViewModel::selectRange(TextPosition anchor, TextPosition focus) {
    if (!document_) return;
    auto valid = [&](TextPosition& p) {
        const auto& lines = linesOf(p.page);
        if (p.line < 0 || p.line >= int(lines.size())) return false;
        p.character = std::clamp(p.character, 0, int(lines[static_cast<std::size_t>(p.line)].size()) - 1);
        return true;
    };
    if (!valid(anchor) || !valid(focus)) return;
    // currentSelection() walks from first to second, so the ends must be stored in order.
    setSelected(std::pair{std::min(anchor, focus), std::max(anchor, focus)});
}

void PdfPageViewModel::selectLines(int pageIndex, int firstLine, int lastLine) {
    if (!document_) return;
    const auto& lines = linesOf(pageIndex);
    if (lines.empty()) {
        setSelected(std::nullopt);
        return;
    }
    int last = int(lines.size()) - 1;
    int a = std::clamp(std::min(firstLine, lastLine), 0, last);
    int b = std::clamp(std::max(firstLine, lastLine), 0, last);
    setSelected(std::pair{TextPosition{pageIndex, a, 0},
                          TextPosition{pageIndex, b, int(lines[static_cast<std::size_t>(b)].size()) - 1}});
}

void PdfPageViewModel::clearSelection() { setSelected(std::nullopt); }

// Rebuilt from the stored indexes on each call, page by page, with one entry per line and line
// breaks only between lines.
std::optional<PdfSelection> PdfPageViewModel::currentSelection() const {
    if (!selected_ || !document_) return std::nullopt;
    auto [from, to] = *selected_;
    PdfSelection selection;
    for (int page = from.page; page <= to.page; ++page) {
        const auto& lines = linesOf(page);
        int firstLine = page == from.page ? from.line : 0;
        int lastLine = page == to.page ? to.line : int(lines.size()) - 1;
        for (int l = firstLine; l <= lastLine && l < int(lines.size()); ++l) {
            const auto& line = lines[static_cast<std::size_t>(l)];
            std::size_t a = page == from.page && l == from.line ? std::size_t(from.character) : 0;
            std::size_t b = page == to.page && l == to.line ? std::size_t(to.character) : line.size() - 1;
            // Skips a line that is shorter than the stored start, as positions are plain indexes
            // and are not updated with the text.
            if (a > b || a >= line.size()) continue;
            std::string text;
            for (std::size_t k = a; k <= b && k < line.size(); ++k) text += line[k].text;
            if (!selection.lines.empty()) selection.text += "\n";
            selection.text += text;
            selection.lines.push_back({{page, boundsOf(line, a, b)}});
        }
    }
    return selection;
}

} // namespace tomelet
