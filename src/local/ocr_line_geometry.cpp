#include "local/ocr_line_geometry.h"

#include "local/stable_order.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tomelet {
namespace {

// A column gutter is at least this wide (page fractions), and the lines on
// either side are text lines: at least this wide at the median and at least
// twice the gutter. Table cells and side-by-side captions stay in rows.
constexpr double kMinimumGutter = 0.02;
constexpr double kMinimumColumnLineWidth = 0.15;

struct Span {
    double low = 0;
    double high = 0;
};

// The empty stretches between the spans' union, lowest first.
std::vector<Span> gapsBetween(std::vector<Span> spans) {
    std::vector<Span> gaps;
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.low < b.low; });
    double reach = -INFINITY;
    for (const Span& s : spans) {
        if (reach != -INFINITY && s.low > reach) gaps.push_back(Span{reach, s.low});
        reach = std::max(reach, s.high);
    }
    return gaps;
}

void sortByRows(std::vector<OCRLine>& lines) {
    stableSortWith(lines, [](const OCRLine& a, const OCRLine& b) {
        const double topA = a.y + a.height;
        const double topB = b.y + b.height;
        if (std::abs(topA - topB) > 0.012) return topA > topB;
        return a.x < b.x;
    });
}

double medianWidth(const std::vector<OCRLine>& lines) {
    std::vector<double> widths;
    for (const OCRLine& line : lines) widths.push_back(line.width);
    std::nth_element(widths.begin(), widths.begin() + static_cast<std::ptrdiff_t>(widths.size() / 2), widths.end());
    return widths[widths.size() / 2];
}

bool looksLikeTextColumn(const std::vector<OCRLine>& side, double gutter) {
    if (side.size() < 2) return false;
    const double median = medianWidth(side);
    return median >= kMinimumColumnLineWidth && median >= 2 * gutter;
}

// Splits `lines` into the columns left and right of the widest gutter that
// separates two text columns.
std::optional<std::pair<std::vector<OCRLine>, std::vector<OCRLine>>> splitColumns(const std::vector<OCRLine>& lines) {
    std::vector<Span> spans;
    for (const OCRLine& line : lines) spans.push_back(Span{line.x, line.x + line.width});
    auto gaps = gapsBetween(std::move(spans));
    std::stable_sort(gaps.begin(), gaps.end(),
                     [](const Span& a, const Span& b) { return a.high - a.low > b.high - b.low; });
    for (const Span& gap : gaps) {
        const double width = gap.high - gap.low;
        if (width < kMinimumGutter) break;
        std::vector<OCRLine> left, right;
        for (const OCRLine& line : lines) (line.x + line.width <= gap.low ? left : right).push_back(line);
        if (looksLikeTextColumn(left, width) && looksLikeTextColumn(right, width))
            return std::pair{std::move(left), std::move(right)};
    }
    return std::nullopt;
}

// Splits `lines` at the widest empty band across them (the highest of equal
// ones): the lines above it, then those below.
std::optional<std::pair<std::vector<OCRLine>, std::vector<OCRLine>>> splitRows(const std::vector<OCRLine>& lines) {
    std::vector<Span> spans;
    for (const OCRLine& line : lines) spans.push_back(Span{line.y, line.y + line.height});
    const auto gaps = gapsBetween(std::move(spans));
    if (gaps.empty()) return std::nullopt;
    Span widest = gaps.front();
    for (const Span& gap : gaps)
        if (gap.high - gap.low >= widest.high - widest.low) widest = gap;
    std::vector<OCRLine> above, below;
    for (const OCRLine& line : lines) (line.y >= widest.high ? above : below).push_back(line);
    return std::pair{std::move(above), std::move(below)};
}

// Recursive cuts: a gutter between text columns first (the left column is
// read before the right), else the widest empty band across the page; lines
// that can't be cut apart keep the row order.
void orderRegion(std::vector<OCRLine>& lines) {
    if (lines.size() < 2) return;
    auto parts = splitColumns(lines);
    if (!parts) parts = splitRows(lines);
    if (!parts || parts->first.empty() || parts->second.empty()) {
        sortByRows(lines);
        return;
    }
    orderRegion(parts->first);
    orderRegion(parts->second);
    lines = std::move(parts->first);
    lines.insert(lines.end(), std::make_move_iterator(parts->second.begin()),
                 std::make_move_iterator(parts->second.end()));
}

} // namespace

void sortHorizontalReadingOrder(std::vector<OCRLine>& lines) { orderRegion(lines); }

void sortVerticalReadingOrder(std::vector<OCRLine>& lines) {
    stableSortWith(lines, [](const OCRLine& p, const OCRLine& q) {
        const double cp = p.x + p.width / 2;
        const double cq = q.x + q.width / 2;
        if (std::abs(cp - cq) > 0.015) return p.x > q.x;
        return p.y + p.height > q.y + q.height;
    });
}

} // namespace tomelet
