// The link annotations of a PDF page as the page view reports them: their
// area and target in page space, the action's kind and address.
#pragma once

#include "platform/pdf/pdf_document.h"
#include "reader/pdf_page_view.h"

#include <functional>
#include <vector>

namespace tomelet {

// `origin` is the point of user space that page space puts at (0, 0) (the
// media box's lower-left corner for sources that measure from it, (0, 0)
// for those in user space itself); `originOf` gives it for a target page.
std::vector<PdfAnnotationInfo> pdfLinkAnnotations(const std::vector<pdf::PageLink>& links, PdfPoint origin,
                                                  const std::function<PdfPoint(int pageIndex)>& originOf);

} // namespace tomelet
