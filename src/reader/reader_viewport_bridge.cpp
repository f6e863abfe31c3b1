/*
 * Turns a stored place into scale, page and destination calls on the view, and turns the view's
 * current destination back into such a place. restore and attach only keep the location and queue
 * work; applyPending does the showing once a view and its document are there, and until then the
 * location stays pending. Both directions use the bounds of the view's display box and measure
 * fractions from the page's top-left corner, so a saved place maps back to the same page point.
 */
#include "reader/reader_viewport_bridge.h"

#include <algorithm>
#include <cmath>

namespace tomelet {

std::optional<ReaderViewport> makeReaderViewport(PdfPoint point, const PdfRect& bounds, std::optional<double> scale) {
    // Written as negated comparisons so that a NaN size is turned away along with zero and
    // negative ones, before the divisions below.
    if (!(bounds.width > 0) || !(bounds.height > 0)) return std::nullopt;
    ReaderViewport viewport;
    if (scale && *scale > 0) viewport.scale = scale;
    viewport.originX = std::clamp((point.x - bounds.minX()) / bounds.width, 0.0, 1.0);
    // Page space grows upwards while the fraction grows downwards: with maxY 800 and height 800, y
    // 600 gives (800 - 600) / 800 = 0.25.
    viewport.originY = std::clamp((bounds.maxY() - point.y) / bounds.height, 0.0, 1.0);
    return viewport;
}

std::shared_ptr<ReaderViewportBridge> ReaderViewportBridge::make(MainActor& actor) {
    // The constructor is private, so std::make_shared cannot reach it; shared ownership is needed
    // because schedule uses weak_from_this.
    return std::shared_ptr<ReaderViewportBridge>(new ReaderViewportBridge(actor));
}

ReaderViewportBridge::ReaderViewportBridge(MainActor& actor) : actor_(actor) {
    displayIndexForLogicalPage = [](std::int64_t page) { return static_cast<int>(page - 1); };
    logicalPageForDisplayIndex = [](int index) { return static_cast<std::int64_t>(index) + 1; };
    // A scale within 1 % of the size-to-fit scale is the fit, not a zoom.
    customZoomScale = [](PdfPageView& view) -> std::optional<double> {
        double s = view.scaleFactor();
        double f = view.scaleFactorForSizeToFit();
        // With a fit of 0.80, a scale of 0.805 is 0.6 % off and yields nothing, while 0.90 is 12.5
        // % off and is returned. A fit of zero or less never counts as a custom zoom.
        if (f > 0 && std::abs(s - f) / f > 0.01) return s;
        return std::nullopt;
    };
    applySelectedFit = [](PdfPageView& view) {
        if (!view.autoScales()) view.setAutoScales(true);
    };
}

void ReaderViewportBridge::attach(PdfPageView& view) {
    if (view_.get() == &view) return;
    view_ = view.weakRef();
    if (pendingRestore_) schedule(std::chrono::duration_cast<Duration>(kAttachDelay));
}

void ReaderViewportBridge::restore(const ReaderLocation& location) {
    pendingRestore_ = location;
    // The location is already kept, so the attach of a view schedules it.
    if (!view_.get()) return;
    schedule(Duration::zero());
}

void ReaderViewportBridge::schedule(Duration delay) {
    std::weak_ptr<ReaderViewportBridge> weak = weak_from_this();
    auto work = [weak] {
        if (auto self = weak.lock()) self->applyPending();
    };
    if (delay == Duration::zero()) actor_.post(work);
    else actor_.postAfter(delay, work);
}

void ReaderViewportBridge::applyPending() {
    auto* view = view_.get();
    // Several turns may be queued; the first that succeeds clears the location and the later ones
    // stop here.
    if (!view || !pendingRestore_) return;
    auto document = view->document();
    if (!document) return;
    ReaderLocation location = *pendingRestore_;
    int index = displayIndexForLogicalPage ? displayIndexForLogicalPage(location.pageNumber)
                                           : static_cast<int>(location.pageNumber - 1);
    if (index < 0 || index >= document->pageCount()) return;
    // Cleared before the view is touched, so a restore made during the calls below is not wiped
    // out. The returns above keep the location for a later turn.
    pendingRestore_.reset();
    if (!location.viewport) {
        if (applySelectedFit) applySelectedFit(*view);
        if (view->currentPage() != index) view->goToPage(index);
        return;
    }
    const ReaderViewport& viewport = *location.viewport;
    // Stored places come from other devices and a file: a scale that is no
    // finite number keeps the current one (the view clamps the others).
    if (viewport.scale && !std::isfinite(*viewport.scale)) {
        view->layoutDocumentView();
    } else if (!viewport.scale) {
        if (applySelectedFit) applySelectedFit(*view);
        view->layoutDocumentView();
    } else {
        // Auto-scaling goes off first, so that the fit does not compete with the explicit factor.
        view->setAutoScales(false);
        view->setScaleFactor(*viewport.scale);
    }
    auto bounds = view->pageBounds(index, view->displayBox());
    if (!bounds) return;
    // The scale is already applied at this point; with unusable fractions only the page is shown.
    if (!std::isfinite(viewport.originX) || !std::isfinite(viewport.originY)) {
        if (view->currentPage() != index) view->goToPage(index);
        return;
    }
    // The inverse of makeReaderViewport: originY 0.25 on a page with maxY 800 and height 800 leads
    // back to y 600.
    double x = bounds->minX() + viewport.originX * bounds->width;
    double y = bounds->maxY() - viewport.originY * bounds->height;
    view->goToDestination({index, x, y});
}

std::optional<ReaderLocation> ReaderViewportBridge::currentLocation() const {
    auto* view = view_.get();
    if (!view || !view->document()) return std::nullopt;
    auto destination = view->currentDestination();
    if (!destination || destination->pageIndex < 0) return std::nullopt;
    ReaderLocation location;
    location.pageNumber = logicalPageForDisplayIndex ? logicalPageForDisplayIndex(destination->pageIndex)
                                                     : destination->pageIndex + 1;
    std::optional<double> scale = customZoomScale ? customZoomScale(*view) : std::nullopt;
    auto bounds = view->pageBounds(destination->pageIndex, view->displayBox());
    if (bounds) {
        // A destination without a coordinate counts as the page's left or top edge, which becomes
        // fraction 0.
        PdfPoint point{destination->x.value_or(bounds->minX()), destination->y.value_or(bounds->maxY())};
        location.viewport = makeReaderViewport(point, *bounds, scale);
    }
    return location;
}

} // namespace tomelet
