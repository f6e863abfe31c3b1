// The marks drawn over pages (the spoken sentence, the reading ruler, the
// selection on inverted pages), grouped by page index; an update redraws
// only the pages whose marks changed.
#pragma once

#include "reader/pdf_page_view.h"
#include "reader/reader_page_mark.h"

#include <map>
#include <set>
#include <vector>

namespace tomelet {

class ReaderMarksOverlay {
public:
    // Takes the full list of marks; pages of `view` whose lists changed are
    // redrawn. With no document shown every page's marks are cleared. Gives
    // the pages redrawn.
    std::set<int> update(const std::vector<ReaderPageMark>& marks, PdfPageView* view);
    // The marks of a page, in the order given.
    const std::vector<ReaderPageMark>& marks(int pageIndex) const;
    // What the view paints for a page (its overlay provider).
    std::vector<PdfPageView::PageMarkRect> drawnMarks(int pageIndex) const;
    const std::map<int, std::vector<ReaderPageMark>>& marksByPage() const { return marksByPage_; }

private:
    std::map<int, std::vector<ReaderPageMark>> marksByPage_;
    bool hadDocument_ = true;
};

} // namespace tomelet
