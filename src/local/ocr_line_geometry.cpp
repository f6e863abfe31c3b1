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
// Lines whose top edges lie this close (page fractions) share a row.
constexpr double kSameRowTops = 0.012;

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

// The lines being ordered, by index: the cuts move indices, not lines.
using Region = std::vector<std::size_t>;

void sortByRows(const std::vector<OCRLine>& lines, Region& region) {
    stableSortWith(region, [&](std::size_t i, std::size_t j) {
        const OCRLine& a = lines[i];
        const OCRLine& b = lines[j];
        const double topA = a.y + a.height;
        const double topB = b.y + b.height;
        if (std::abs(topA - topB) > kSameRowTops) return topA > topB;
        return a.x < b.x;
    });
}

double medianWidth(const std::vector<OCRLine>& lines, const Region& side) {
    std::vector<double> widths;
    for (std::size_t i : side) widths.push_back(lines[i].width);
    std::nth_element(widths.begin(), widths.begin() + static_cast<std::ptrdiff_t>(widths.size() / 2), widths.end());
    return widths[widths.size() / 2];
}

bool looksLikeTextColumn(const std::vector<OCRLine>& lines, const Region& side, double gutter) {
    if (side.size() < 2) return false;
    const double median = medianWidth(lines, side);
    return median >= kMinimumColumnLineWidth && median >= 2 * gutter;
}

// Splits `region` into the columns left and right of the widest gutter that
// separates two text columns.
std::optional<std::pair<Region, Region>> splitColumns(const std::vector<OCRLine>& lines, const Region& region) {
    std::vector<Span> spans;
    for (std::size_t i : region) spans.push_back(Span{lines[i].x, lines[i].x + lines[i].width});
    auto gaps = gapsBetween(std::move(spans));
    std::stable_sort(gaps.begin(), gaps.end(),
                     [](const Span& a, const Span& b) { return a.high - a.low > b.high - b.low; });
    for (const Span& gap : gaps) {
        const double width = gap.high - gap.low;
        if (width < kMinimumGutter) break;
        Region left, right;
        for (std::size_t i : region) (lines[i].x + lines[i].width <= gap.low ? left : right).push_back(i);
        if (looksLikeTextColumn(lines, left, width) && looksLikeTextColumn(lines, right, width))
            return std::pair{std::move(left), std::move(right)};
    }
    return std::nullopt;
}

// Splits `region` at the widest empty band across it (the highest of equal
// ones): the lines above it, then those below.
std::optional<std::pair<Region, Region>> splitRows(const std::vector<OCRLine>& lines, const Region& region) {
    std::vector<Span> spans;
    for (std::size_t i : region) spans.push_back(Span{lines[i].y, lines[i].y + lines[i].height});
    const auto gaps = gapsBetween(std::move(spans));
    if (gaps.empty()) return std::nullopt;
    Span widest = gaps.front();
    for (const Span& gap : gaps)
        if (gap.high - gap.low >= widest.high - widest.low) widest = gap;
    Region above, below;
    for (std::size_t i : region) (lines[i].y >= widest.high ? above : below).push_back(i);
    return std::pair{std::move(above), std::move(below)};
}

// Recursive cuts: a gutter between text columns first (the left column is
// read before the right), else the widest empty band across the page; lines
// that can't be cut apart keep the row order.
void orderRegion(const std::vector<OCRLine>& lines, Region& region) {
    if (region.size() < 2) return;
    auto parts = splitColumns(lines, region);
    if (!parts) parts = splitRows(lines, region);
    if (!parts || parts->first.empty() || parts->second.empty()) {
        sortByRows(lines, region);
        return;
    }
    orderRegion(lines, parts->first);
    orderRegion(lines, parts->second);
    region = std::move(parts->first);
    region.insert(region.end(), parts->second.begin(), parts->second.end());
}

} // namespace

void sortHorizontalReadingOrder(std::vector<OCRLine>& lines) {
    Region order(lines.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    orderRegion(lines, order);
    std::vector<OCRLine> ordered;
    ordered.reserve(lines.size());
    for (std::size_t i : order) ordered.push_back(std::move(lines[i]));
    lines = std::move(ordered);
}

void putRowsLeftToRight(std::vector<OCRLine>& lines) {
    auto top = [](const OCRLine& line) { return line.y + line.height; };
    for (std::size_t i = 1; i < lines.size(); ++i)
        for (std::size_t j = i; j > 0; --j) {
            const OCRLine& before = lines[j - 1];
            const OCRLine& after = lines[j];
            if (!(std::abs(top(before) - top(after)) <= kSameRowTops && after.x + after.width <= before.x)) break;
            std::swap(lines[j - 1], lines[j]);
        }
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
