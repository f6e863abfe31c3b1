#include "local/page_orientation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tomelet {
namespace {

constexpr double kEmptyRowShareOfHorizontalText = 0.20;
// A row or column with no more ink than this share of its length counts as
// empty, so specks of a scan don't fill the gaps between lines.
constexpr double kSpeckShare = 0.004;
// Beyond this share of ink the page is a picture or a dark scan, not text.
constexpr double kMostlyInk = 0.5;

// Ink and paper must differ by this many gray levels; less is a blank page
// and its noise.
constexpr double kMinimumContrast = 64;

struct Split {
    int threshold = 0;
    double contrast = 0; // mean of the pixels above minus mean of those at or below
};

// Otsu's threshold of the gray histogram: the level that best splits the
// pixels into ink and paper.
Split otsuSplit(const std::array<std::uint64_t, 256>& histogram, std::uint64_t total) {
    double sumAll = 0;
    for (int level = 0; level < 256; ++level) sumAll += static_cast<double>(level) * static_cast<double>(histogram[level]);
    double sumBelow = 0;
    std::uint64_t below = 0;
    double best = -1;
    Split split;
    for (int level = 0; level < 256; ++level) {
        below += histogram[level];
        if (below == 0) continue;
        const std::uint64_t above = total - below;
        if (above == 0) break;
        sumBelow += static_cast<double>(level) * static_cast<double>(histogram[level]);
        const double meanBelow = sumBelow / static_cast<double>(below);
        const double meanAbove = (sumAll - sumBelow) / static_cast<double>(above);
        const double between = static_cast<double>(below) * static_cast<double>(above) * (meanBelow - meanAbove) *
                               (meanBelow - meanAbove);
        if (between > best) {
            best = between;
            split = {level, meanAbove - meanBelow};
        }
    }
    return split;
}

// Share of the empty entries within the span that holds all but the outer
// 1 % of the ink on either side, so specks in the margins of a scan don't
// stretch the span over the empty margins.
double emptyShare(const std::vector<std::uint32_t>& inkCounts, std::uint32_t speck) {
    std::uint64_t total = 0;
    for (auto count : inkCounts) total += count;
    if (total == 0) return 0;
    const double outer = 0.01 * static_cast<double>(total);
    std::size_t first = 0;
    for (double seen = 0; first + 1 < inkCounts.size(); ++first) {
        seen += inkCounts[first];
        if (seen > outer) break;
    }
    std::size_t last = inkCounts.size() - 1;
    for (double seen = 0; last > first; --last) {
        seen += inkCounts[last];
        if (seen > outer) break;
    }
    std::size_t empty = 0;
    for (std::size_t i = first; i <= last; ++i)
        if (inkCounts[i] <= speck) ++empty;
    return static_cast<double>(empty) / static_cast<double>(last - first + 1);
}

// The ink of a gray page: the threshold, and the ink pixels of every row.
struct PageInk {
    int threshold = 0;
    int paper = 255; // the median gray level: most of a page is paper
    std::vector<std::uint32_t> rows;
    std::uint64_t total = 0;
};

// Nothing for a page without text to judge: too little contrast (blank), or
// mostly ink (a picture, a dark scan).
std::optional<PageInk> pageInk(const pdf::Bitmap& gray) {
    if (gray.width < 1 || gray.height < 1 || gray.pixels.empty()) return std::nullopt;
    const auto W = static_cast<std::size_t>(gray.width);
    const auto H = static_cast<std::size_t>(gray.height);
    std::array<std::uint64_t, 256> histogram{};
    for (int y = 0; y < gray.height; ++y) {
        const std::uint8_t* row = gray.row(y);
        for (std::size_t x = 0; x < W; ++x) ++histogram[row[x]];
    }
    const std::uint64_t pixels = static_cast<std::uint64_t>(W) * H;
    const Split split = otsuSplit(histogram, pixels);
    if (split.contrast < kMinimumContrast) return std::nullopt;
    PageInk ink;
    ink.threshold = split.threshold;
    for (std::uint64_t seen = 0, level = 0; level < 256; ++level) {
        seen += histogram[level];
        if (2 * seen >= pixels) {
            ink.paper = static_cast<int>(level);
            break;
        }
    }
    ink.rows.assign(H, 0);
    for (std::size_t y = 0; y < H; ++y) {
        const std::uint8_t* row = gray.row(static_cast<int>(y));
        std::uint32_t count = 0;
        for (std::size_t x = 0; x < W; ++x) count += row[x] <= ink.threshold;
        ink.rows[y] = count;
        ink.total += count;
    }
    // A uniform page puts everything on one side of the threshold.
    if (ink.total == 0 || static_cast<double>(ink.total) > kMostlyInk * static_cast<double>(pixels)) return std::nullopt;
    return ink;
}

// The ink pixels of every pixel column within rows [top, bottom).
std::vector<std::uint32_t> columnInk(const pdf::Bitmap& gray, int threshold, int top, int bottom) {
    std::vector<std::uint32_t> columns(static_cast<std::size_t>(gray.width), 0);
    for (int y = top; y < bottom; ++y) {
        const std::uint8_t* row = gray.row(y);
        for (int x = 0; x < gray.width; ++x) columns[static_cast<std::size_t>(x)] += row[x] <= threshold;
    }
    return columns;
}

template <typename F>
auto withGray(const pdf::Bitmap& page, F f) {
    if (page.format == pdf::BitmapFormat::gray8) return f(page);
    return f(page.toGray());
}

constexpr double kBridgedGap = 0.015;
constexpr double kBodyInk = 0.9;
constexpr double kBodyHeight = 1.0 / 3;
constexpr double kEmptyColumnShareOfVerticalText = 0.20;
constexpr double kColumnMarginShare = 0.25;
// A column's ink is held this many of its widths (about one character, which
// stands as tall as the column is wide) past either end of its box: the
// engine's box of a column can start below its first character's top or end
// above its last one's foot. On the vertical novel scanned grey at 300 dpi
// with noise (bench/import/make-scanned-book.py novel-tate, pages 4, 7, 11
// and 12) 0.34-0.80 % of the body's ink lay outside the columns, all of it
// within a column's width of a column's head or foot, and the page was read
// across by the horizontal engine as well: some six times the work of the
// columns, for nothing the merge kept.
constexpr double kColumnEndReach = 1.0;
constexpr double kInkOutsideColumns = 0.003;
constexpr double kColumnBlockInk = 0.25;
constexpr double kColumnBlockHeight = 0.1;

} // namespace

PageInkProfile pageInkProfile(const pdf::Bitmap& page) {
    return withGray(page, [](const pdf::Bitmap& gray) {
        const auto ink = pageInk(gray);
        if (!ink) return PageInkProfile{};
        const auto W = static_cast<double>(gray.width);
        const auto H = static_cast<double>(gray.height);
        PageInkProfile profile;
        profile.emptyRowShare = emptyShare(ink->rows, static_cast<std::uint32_t>(kSpeckShare * W));
        profile.emptyColumnShare =
            emptyShare(columnInk(gray, ink->threshold, 0, gray.height), static_cast<std::uint32_t>(kSpeckShare * H));
        return profile;
    });
}

namespace {

struct Band {
    int top = 0;
    int bottom = 0;
    std::uint64_t ink = 0;
};

// The bands of rows with ink, gaps under kBridgedGap of the height closed.
std::vector<Band> inkBands(const PageInk& ink, int width, int height) {
    const auto speck = static_cast<std::uint32_t>(kSpeckShare * width);
    const int bridged = std::max(1, static_cast<int>(kBridgedGap * height));
    std::vector<Band> bands;
    int lastInked = -1;
    for (int y = 0; y < height; ++y) {
        const std::uint32_t count = ink.rows[static_cast<std::size_t>(y)];
        if (count <= speck) continue;
        if (bands.empty() || y - lastInked > bridged) bands.push_back({y, y, 0});
        lastInked = y;
        bands.back().bottom = y + 1;
        bands.back().ink += count;
    }
    return bands;
}

// At least 20 % of the band's pixel columns empty, and its share of empty
// rows below half of that.
bool isVerticalBand(const pdf::Bitmap& gray, const PageInk& ink, const Band& band) {
    const std::vector<std::uint32_t> rows(ink.rows.begin() + band.top, ink.rows.begin() + band.bottom);
    const double emptyRows = emptyShare(rows, static_cast<std::uint32_t>(kSpeckShare * gray.width));
    const double emptyColumns = emptyShare(columnInk(gray, ink.threshold, band.top, band.bottom),
                                           static_cast<std::uint32_t>(kSpeckShare * (band.bottom - band.top)));
    return emptyColumns >= kEmptyColumnShareOfVerticalText && emptyRows < emptyColumns / 2;
}

} // namespace

bool isPlainlyHorizontalPage(const pdf::Bitmap& page) {
    return withGray(page, [](const pdf::Bitmap& gray) {
        const auto ink = pageInk(gray);
        if (!ink) return false;
        const auto H = static_cast<double>(gray.height);
        PageInkProfile profile;
        profile.emptyRowShare = emptyShare(ink->rows, static_cast<std::uint32_t>(kSpeckShare * gray.width));
        profile.emptyColumnShare =
            emptyShare(columnInk(gray, ink->threshold, 0, gray.height), static_cast<std::uint32_t>(kSpeckShare * H));
        if (!isPlainlyHorizontal(profile)) return false;
        // Lines of horizontal text below or above a block of columns leave
        // the whole page looking horizontal; the block alone doesn't.
        const auto bands = inkBands(*ink, gray.width, gray.height);
        return std::none_of(bands.begin(), bands.end(), [&](const Band& band) {
            return static_cast<double>(band.ink) >= kColumnBlockInk * static_cast<double>(ink->total) &&
                   band.bottom - band.top >= kColumnBlockHeight * H && isVerticalBand(gray, *ink, band);
        });
    });
}

std::optional<VerticalBody> plainlyVerticalBody(const pdf::Bitmap& page) {
    return withGray(page, [](const pdf::Bitmap& gray) -> std::optional<VerticalBody> {
        const auto ink = pageInk(gray);
        if (!ink) return std::nullopt;
        const auto bands = inkBands(*ink, gray.width, gray.height);
        const auto body =
            std::max_element(bands.begin(), bands.end(), [](const Band& a, const Band& b) { return a.ink < b.ink; });
        if (body == bands.end()) return std::nullopt;
        if (static_cast<double>(body->ink) < kBodyInk * static_cast<double>(ink->total)) return std::nullopt;
        if (body->bottom - body->top < kBodyHeight * gray.height) return std::nullopt;
        if (!isVerticalBand(gray, *ink, *body)) return std::nullopt;
        VerticalBody found{body->top, body->bottom, ink->threshold, ink->paper, {}};
        const int widening = std::max(1, static_cast<int>(kBridgedGap * gray.height));
        for (const Band& band : bands) {
            if (band.top == body->top) continue;
            // Toward the body a band is widened by no more than half of the
            // gap between them: on a turned scan the heads of the columns on
            // one side stand above the body's first inked row, and a
            // furniture reading that takes in their tips reads them across
            // the page as a line of letters.
            int top = std::max(band.top - widening, 0);
            int bottom = std::min(band.bottom + widening, gray.height);
            if (band.bottom <= body->top) bottom = std::min(bottom, band.bottom + (body->top - band.bottom) / 2);
            if (band.top >= body->bottom) top = std::max(top, band.top - (band.top - body->bottom) / 2);
            found.furniture.push_back({top, bottom});
        }
        return found;
    });
}

bool columnsHoldBody(const pdf::Bitmap& page, const VerticalBody& body, const std::vector<OCRLine>& columns) {
    return withGray(page, [&](const pdf::Bitmap& gray) {
        const int W = gray.width;
        const int H = gray.height;
        const int top = std::clamp(body.top, 0, H);
        const int bottom = std::clamp(body.bottom, top, H);
        // Per row of the body, the pixel spans the columns cover.
        std::vector<std::vector<std::pair<int, int>>> covered(static_cast<std::size_t>(bottom - top));
        for (const OCRLine& column : columns) {
            if (!column.isVertical()) continue;
            const double margin = kColumnMarginShare * column.width;
            const int left = std::clamp(static_cast<int>(std::floor((column.x - margin) * W)), 0, W);
            const int right = std::clamp(static_cast<int>(std::ceil((column.x + column.width + margin) * W)), 0, W);
            const double reach = kColumnEndReach * column.width * W;
            const int first =
                std::clamp(static_cast<int>(std::floor((1 - column.y - column.height) * H - reach)), top, bottom);
            const int last = std::clamp(static_cast<int>(std::ceil((1 - column.y) * H + reach)), top, bottom);
            for (int y = first; y < last; ++y) covered[static_cast<std::size_t>(y - top)].push_back({left, right});
        }
        std::uint64_t inside = 0, outside = 0;
        for (int y = top; y < bottom; ++y) {
            const std::uint8_t* row = gray.row(y);
            const auto& spans = covered[static_cast<std::size_t>(y - top)];
            for (int x = 0; x < W; ++x) {
                if (row[x] > body.inkThreshold) continue;
                const bool held = std::any_of(spans.begin(), spans.end(),
                                              [x](const auto& span) { return x >= span.first && x < span.second; });
                ++(held ? inside : outside);
            }
        }
        const std::uint64_t total = inside + outside;
        return total > 0 && static_cast<double>(outside) <= kInkOutsideColumns * static_cast<double>(total);
    });
}

bool isPlainlyHorizontal(const PageInkProfile& profile) {
    return profile.emptyRowShare >= kEmptyRowShareOfHorizontalText &&
           profile.emptyColumnShare < profile.emptyRowShare / 2;
}


} // namespace tomelet
