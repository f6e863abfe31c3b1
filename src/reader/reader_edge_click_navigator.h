// Clicks near the left or right edge of the page view turn the page, as a tap
// on a page corner would: the outer 20 % on either side, for a plain single
// click that selects no text, follows no link and happens at the fit scale.
#pragma once

#include "reader/reader_view_events.h"

#include <functional>

namespace tomelet {

class ReaderEdgeClickNavigator {
public:
    // Remembers the view (weakly) and the page-turn callback (-1 back, +1 forward).
    void attach(PdfPageViewRef view, std::function<void(int)> onPageTurn);
    // At every primary mouse-down: whether text was selected, and the click count.
    void recordMouseDown(const ReaderMouseDown& event);
    // A recognised click; calls the page-turn callback at most once.
    void handleClick(const ReaderClick& click);
    // Whether the view is zoomed away from its fit; without it the view's scale
    // above 1.01 × its size-to-fit scale counts as zoomed in.
    std::function<bool(PdfPageView&)> isZoomedIn;

    // The edge a click at `x` (from the view's left edge) of a view `width`
    // wide lies in: -1, +1, or 0 for the middle (the 20 % and 80 % marks
    // themselves belong to the middle).
    static int edgeOf(double x, double width);
    static bool isOnLink(const PdfPageView& view, PdfPoint location);

private:
    PdfPageViewRef view_;
    std::function<void(int)> onPageTurn_;
    bool mouseDownHadSelection_ = false;
    int mouseDownClickCount_ = 1;
};

} // namespace tomelet
