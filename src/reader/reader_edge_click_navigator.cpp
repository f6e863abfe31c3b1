/*
 * Decides whether a click on the page view turns the page. recordMouseDown must run before
 * handleClick, because the press supplies the click count and the earlier selection that the click
 * is judged by. handleClick then rules out modified, selecting, zoomed and link clicks before it
 * looks at the edge.
 */
#include "reader/reader_edge_click_navigator.h"

namespace tomelet {

namespace {
constexpr ReaderModifiers kBlockingModifiers =
    readerModifierShift | readerModifierControl | readerModifierOption | readerModifierCommand;

bool hasSelection(const PdfPageView& view) {
    auto selection = view.currentSelection();
    return selection && !selection->isEmpty();
}
} // namespace

bool readerClickHitsLink(const PdfPageView& view, PdfPoint location, bool linkSubtypeCounts) {
    auto page = view.pageForPoint(location, false);
    if (!page) return false;
    // The annotation lookup works in the page's own coordinates, so the view location is converted
    // first.
    auto annotation = view.annotationAtPoint(*page, view.convertPointToPage(location, *page));
    if (!annotation) return false;
    return annotation->url.has_value() || annotation->hasAction ||
           (linkSubtypeCounts && annotation->type == kPdfLinkAnnotationType);
}

void ReaderEdgeClickNavigator::attach(PdfPageViewRef view, std::function<void(int)> onPageTurn) {
    view_ = std::move(view);
    onPageTurn_ = std::move(onPageTurn);
}

void ReaderEdgeClickNavigator::recordMouseDown(const ReaderMouseDown& event) {
    // Other buttons leave the values of the last primary press untouched.
    if (!event.primaryButton) return;
    auto* view = view_.get();
    // Read at the press, so a selection that is gone by the time the click is handled still blocks
    // the turn.
    mouseDownHadSelection_ = view && hasSelection(*view);
    mouseDownClickCount_ = event.clickCount;
}

int ReaderEdgeClickNavigator::edgeOf(double x, double width) {
    // Written as a negation so that a NaN width is refused along with zero and negative ones.
    if (!(width > 0)) return 0;
    // For a width of 1000 the zone is 200: x = 199 gives -1, 200 and 800 give 0, and 801 gives 1.
    double zone = 0.2 * width;
    if (x < zone) return -1;
    if (x > width - zone) return 1;
    return 0;
}

bool ReaderEdgeClickNavigator::isOnLink(const PdfPageView& view, PdfPoint location) {
    return readerClickHitsLink(view, location, false);
}

void ReaderEdgeClickNavigator::handleClick(const ReaderClick& click) {
    auto* view = view_.get();
    if (!view) return;
    // The second press of a double click records 2, so that click turns nothing.
    if (mouseDownClickCount_ != 1) return;
    if (click.modifiers & kBlockingModifiers) return;
    if (mouseDownHadSelection_ || hasSelection(*view)) return;
    // The 1% margin absorbs small differences in scale: with a fit of 0.80, zoom starts above
    // 0.808.
    bool zoomed = isZoomedIn ? isZoomedIn(*view)
                             : view->scaleFactor() > 1.01 * view->scaleFactorForSizeToFit();
    if (zoomed) return;
    if (isOnLink(*view, click.location)) return;
    int direction = edgeOf(click.location.x, view->boundsSize().width);
    if (direction != 0 && onPageTurn_) onPageTurn_(direction);
}

} // namespace tomelet
