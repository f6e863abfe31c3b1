/*
 * Holds the marks last given, grouped by page, and compares each new list with them to find the
 * pages to redraw. The view is told only after the new state is stored, and drawnMarks answers
 * from that state. Whether a document was shown is part of the comparison, since it decides if
 * marks are painted at all.
 */
#include "reader/reader_marks_overlay.h"

namespace tomelet {

std::set<int> ReaderMarksOverlay::update(const std::vector<ReaderPageMark>& marks, PdfPageView* view) {
    std::map<int, std::vector<ReaderPageMark>> grouped;
    // Order within a page is kept and compared, so swapping two marks on a page counts as a
    // change.
    for (const auto& mark : marks) grouped[mark.pageIndex].push_back(mark);
    bool hasDocument = view && view->document();
    std::set<int> redrawn;
    if (grouped == marksByPage_ && hasDocument == hadDocument_) return redrawn;
    // Pages whose lists differ, on either side.
    for (const auto& [page, list] : grouped) {
        auto it = marksByPage_.find(page);
        // When a document appears or goes away, unchanged lists are redrawn too, because
        // drawnMarks gives a different answer for them.
        if (it == marksByPage_.end() || it->second != list || hasDocument != hadDocument_) redrawn.insert(page);
    }
    // Pages that lost their last mark must be repainted to erase it: going from pages 1 and 2 to
    // pages 2 and 3, with page 2 unchanged, redraws 1 and 3.
    for (const auto& [page, list] : marksByPage_) {
        if (!grouped.contains(page)) redrawn.insert(page);
    }
    marksByPage_ = std::move(grouped);
    hadDocument_ = hasDocument;
    if (view) {
        for (int page : redrawn) view->redisplayOverlay(page);
    }
    return redrawn;
}

const std::vector<ReaderPageMark>& ReaderMarksOverlay::marks(int pageIndex) const {
    // A static empty list lets the function return a reference for a page without marks.
    static const std::vector<ReaderPageMark> none;
    auto it = marksByPage_.find(pageIndex);
    return it == marksByPage_.end() ? none : it->second;
}

std::vector<PdfPageView::PageMarkRect> ReaderMarksOverlay::drawnMarks(int pageIndex) const {
    std::vector<PdfPageView::PageMarkRect> result;
    if (!hadDocument_) return result;
    for (const auto& mark : marks(pageIndex)) {
        result.push_back({{mark.rect.x, mark.rect.y, mark.rect.width, mark.rect.height},
                          mark.color.red, mark.color.green, mark.color.blue, mark.opacity});
    }
    return result;
}

} // namespace tomelet
