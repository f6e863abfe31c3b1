#include "model/book_figure.h"

#include <algorithm>

namespace tomelet {

std::size_t BookFigure::hash() const {
    return hashValues(id, pageNumber, kind, number, title, caption, crop, captionRect, supplementaryTextRect,
                      doclingContentRect, isCropReviewedByCodex, description, purpose, confidence, provider, model,
                      reasoningEffort, source, imageBookId, imageSha256);
}

BookFigure BookFigure::replacingCrop(const NormalizedRect& newCrop,
                                     const std::optional<NormalizedRect>& newDoclingContentRect,
                                     std::optional<bool> reviewed) const {
    BookFigure copy = *this;
    copy.crop = newCrop;
    if (newDoclingContentRect) copy.doclingContentRect = newDoclingContentRect;
    if (reviewed) copy.isCropReviewedByCodex = *reviewed;
    return copy;
}

bool precedesInFigureOrder(const BookFigure& a, const BookFigure& b) {
    if (a.pageNumber != b.pageNumber) return a.pageNumber < b.pageNumber;
    return a.id < b.id;
}

void sortIntoFigureOrder(std::vector<BookFigure>& figures) {
    std::stable_sort(figures.begin(), figures.end(), precedesInFigureOrder);
}

} // namespace tomelet
