/*
 * Translates each PDF link into the page view's annotation form, in the same order, moving
 * coordinates from user space to page space.
 */
#include "reader/pdf_page_links.h"

namespace tomelet {

std::vector<PdfAnnotationInfo> pdfLinkAnnotations(const std::vector<pdf::PageLink>& links, PdfPoint origin,
                                                  const std::function<PdfPoint(int pageIndex)>& originOf) {
    std::vector<PdfAnnotationInfo> result;
    result.reserve(links.size());
    for (const auto& link : links) {
        PdfAnnotationInfo info;
        info.type = kPdfLinkAnnotationType;
        info.bounds = {link.left - origin.x, link.bottom - origin.y, link.right - link.left, link.top - link.bottom};
        info.action = link.action;
        info.url = link.uri;
        // A link with just a destination and no named action still counts as having one.
        info.hasAction = !link.action.empty() || link.destination.has_value();
        if (link.destination) {
            // Target coordinates are measured from the target page's origin, which may differ from
            // this page's: left 72 with a target origin at x 10 becomes 62.
            const PdfPoint target = originOf(link.destination->pageIndex);
            PdfDestination destination;
            destination.pageIndex = link.destination->pageIndex;
            // A coordinate the link leaves out keeps the destination's default.
            if (link.destination->left) destination.x = *link.destination->left - target.x;
            if (link.destination->top) destination.y = *link.destination->top - target.y;
            info.destination = destination;
        }
        result.push_back(std::move(info));
    }
    return result;
}

} // namespace tomelet
