#include "local/ocr_line_geometry.h"

#include "local/stable_order.h"

#include <cmath>

namespace tomelet {

void sortHorizontalReadingOrder(std::vector<OCRLine>& lines) {
    stableSortWith(lines, [](const OCRLine& a, const OCRLine& b) {
        const double topA = a.y + a.height;
        const double topB = b.y + b.height;
        if (std::abs(topA - topB) > 0.012) return topA > topB;
        return a.x < b.x;
    });
}

void sortVerticalReadingOrder(std::vector<OCRLine>& lines) {
    stableSortWith(lines, [](const OCRLine& p, const OCRLine& q) {
        const double cp = p.x + p.width / 2;
        const double cq = q.x + q.width / 2;
        if (std::abs(cp - cq) > 0.015) return p.x > q.x;
        return p.y + p.height > q.y + q.height;
    });
}

} // namespace tomelet
