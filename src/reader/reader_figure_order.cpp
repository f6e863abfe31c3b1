#include "reader/reader_figure_order.h"

#include <algorithm>

namespace tomelet {

std::vector<BookFigure> figuresInReadingOrder(std::vector<BookFigure> figures) {
    std::stable_sort(figures.begin(), figures.end(), [](const BookFigure& a, const BookFigure& b) {
        if (a.pageNumber != b.pageNumber) return a.pageNumber < b.pageNumber;
        // Crops are measured from the bottom of the page: the higher top
        // edge comes first.
        const double aTop = a.crop.y + a.crop.height;
        const double bTop = b.crop.y + b.crop.height;
        if (aTop != bTop) return aTop > bTop;
        return a.id < b.id;
    });
    return figures;
}

std::string figureLabel(const BookFigure& figure) { return figure.kind + figure.number; }

} // namespace tomelet
