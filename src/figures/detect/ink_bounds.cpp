/*
 * Tells ink from paper by gray level. detectInkBounds reduces the image, derives a threshold from
 * its histogram and maps the box of the dark rows and columns back to full-size pixels.
 * nonTextInkShare and heldToDrawing work at full size with a fixed limit of 170 and mask the boxes
 * of horizontal text lines, so that what remains counts as drawing. Both first turn page
 * fractions, counted up from the bottom, into half-open pixel ranges counted down from the top.
 * The functions keep no state between calls.
 */
#include "figures/detect/ink_bounds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tomelet {
namespace {

constexpr double kWorkingLongSide = 720;

// A w × h gray copy of `gray`, each pixel the mean of the source pixels it
// covers (a box filter, so thin strokes survive the reduction).
std::vector<std::uint8_t> workingCopy(const pdf::Bitmap& gray, int w, int h) {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 255);
    const int W = gray.width;
    const int H = gray.height;
    std::vector<int> x0(static_cast<std::size_t>(w) + 1);
    // Neighbouring columns share an edge, so shrinking neither skips nor repeats a source column:
    // W = 10 and w = 4 give the edges 0, 2, 5, 7, 10. The product is formed in 64 bits so that it
    // cannot overflow.
    for (int i = 0; i <= w; ++i) x0[static_cast<std::size_t>(i)] = static_cast<int>(static_cast<std::int64_t>(i) * W / w);
    for (int j = 0; j < h; ++j) {
        int top = static_cast<int>(static_cast<std::int64_t>(j) * H / h);
        // A cell covers at least one source row even where the copy is larger than the source, as
        // for an image one pixel high, whose copy has two rows. Without this the count below could
        // be zero and the division would fail.
        int bottom = std::max(static_cast<int>(static_cast<std::int64_t>(j + 1) * H / h), top + 1);
        bottom = std::min(bottom, H);
        top = std::min(top, H - 1);
        for (int i = 0; i < w; ++i) {
            int left = std::min(x0[static_cast<std::size_t>(i)], W - 1);
            int right = std::min(std::max(x0[static_cast<std::size_t>(i) + 1], left + 1), W);
            std::uint64_t sum = 0;
            for (int y = top; y < bottom; ++y) {
                const std::uint8_t* row = gray.row(y);
                for (int x = left; x < right; ++x) sum += row[x];
            }
            const std::uint64_t count = static_cast<std::uint64_t>(bottom - top) * static_cast<std::uint64_t>(right - left);
            // Half the count is added to round to the nearest level: a sum of 7 over 4 pixels
            // gives (7 + 2) / 4 = 2, not 1.
            buffer[static_cast<std::size_t>(j) * static_cast<std::size_t>(w) + static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>((sum + count / 2) / count);
        }
    }
    return buffer;
}

} // namespace

std::optional<image::PixelRect> detectInkBounds(const pdf::Bitmap& image, bool trimAtGap) {
    const int W = image.width;
    const int H = image.height;
    if (W <= 0 || H <= 0) return std::nullopt;
    // Capped at 1 so that small images are not enlarged to the working size; 2880 × 1440 gives
    // 0.25 and a copy of 720 × 360.
    const double s = std::min(kWorkingLongSide / std::max(W, H), 1.0);
    const long scaledWidth = std::lround(W * s);
    const int w = static_cast<int>(std::max(scaledWidth, 2L));
    const int h = static_cast<int>(std::max(std::lround(H * s), 2L));
    const pdf::Bitmap gray = image.toGray();
    const std::vector<std::uint8_t> buffer = workingCopy(gray, w, h);
    auto at = [&](int x, int y) { return buffer[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)]; };

    // The paper is the level below which 82 % of the pixels lie; ink is
    // clearly darker than that, and never lighter than 80 on a dark page.
    std::array<std::uint64_t, 256> histogram{};
    for (std::uint8_t v : buffer) ++histogram[v];
    const std::uint64_t target = static_cast<std::uint64_t>(std::floor(static_cast<double>(buffer.size()) * 0.82));
    int threshold = 235;
    std::uint64_t cumulative = 0;
    for (int level = 0; level < 256; ++level) {
        cumulative += histogram[static_cast<std::size_t>(level)];
        if (cumulative >= target) {
            // A paper level of 250 gives the threshold 230; a level of 60 is first raised to 100
            // and gives 80.
            threshold = std::max(level, 100) - 20;
            break;
        }
    }

    // A row counts as inked only from two dark pixels on, so a single stray pixel cannot stretch
    // the box upwards or downwards.
    const int minimumInk = scaledWidth < 640 ? 2 : w / 320;
    std::vector<int> rowInk(static_cast<std::size_t>(h), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (at(x, y) < threshold) ++rowInk[static_cast<std::size_t>(y)];
    auto rowHoldsInk = [&](int y) { return rowInk[static_cast<std::size_t>(y)] >= minimumInk; };

    int top = 0;
    while (top < h && !rowHoldsInk(top)) ++top;
    if (top == h) return std::nullopt;
    // This scan needs no bound of its own: the one from the top found an inked row, and it stops
    // there at the latest.
    int bottom = h - 1;
    while (!rowHoldsInk(bottom)) --bottom;

    if (trimAtGap) {
        // With h = 720 a gap must be 19 rows deep and begin at least 144 rows below the first ink,
        // so blank bands near the top of a figure do not cut it short.
        const int gap = static_cast<int>(std::max(8L, std::lround(h * 0.026)));
        const int minimumContent = static_cast<int>(std::max(24L, std::lround(h * 0.2)));
        int r = top;
        while (r <= bottom) {
            if (rowHoldsInk(r)) {
                ++r;
                continue;
            }
            int end = r;
            while (end < h && !rowHoldsInk(end)) ++end;
            if (end - r >= gap && r - top >= minimumContent) {
                // r is the first blank row, so r - 1 is the last inked row before the gap. All ink
                // further down is given up, even if more gaps follow.
                bottom = r - 1;
                break;
            }
            r = end;
        }
    }

    int left = -1;
    int right = -1;
    // Columns are searched only between top and bottom, so text cut away at the gap cannot widen
    // the box. Unlike for rows, one dark pixel is enough here.
    for (int x = 0; x < w; ++x) {
        bool ink = false;
        for (int y = top; y <= bottom && !ink; ++y) ink = at(x, y) < threshold;
        if (!ink) continue;
        if (left < 0) left = x;
        right = x;
    }
    if (left < 0) return std::nullopt;

    const int base = std::min(w, h);
    // A shorter side of 600 gives margins of 7 at the sides, 15 above and 11 below; with a shorter
    // side of 200 all of them are the minimum of 5.
    const int pad = static_cast<int>(std::max(5L, std::lround(base * 0.012)));
    const int padAbove = static_cast<int>(std::max(static_cast<long>(pad), std::lround(base * 0.025)));
    const int padBelow = static_cast<int>(std::max(static_cast<long>(pad), std::lround(base * 0.018)));
    const int x0 = std::max(left - pad, 0);
    const int x1 = std::min(right + pad, w - 1);
    const int y0 = std::max(top - padAbove, 0);
    const int y1 = std::min(bottom + padBelow, h - 1);
    if (x0 >= x1 || y0 >= y1) return std::nullopt;

    // Each axis has its own factor because w and h were rounded separately. x1 and y1 are the last
    // cells inside the box, hence the + 1 in the sizes.
    const double sx = static_cast<double>(W) / w;
    const double sy = static_cast<double>(H) / h;
    const image::PixelRect scaled{std::floor(sx * x0), std::floor(sy * y0), std::ceil(sx * (x1 - x0 + 1)),
                                  std::ceil(sy * (y1 - y0 + 1))};
    const image::PixelRect result = scaled.intersection({0, 0, static_cast<double>(W), static_cast<double>(H)}).integral();
    if (result.isEmpty()) return std::nullopt;
    return result;
}

double nonTextInkShare(const pdf::Bitmap& page, const std::vector<OCRLine>& lines, const NormalizedRect& region) {
    const int W = page.width;
    const int H = page.height;
    if (W <= 0 || H <= 0) return 0.0;
    // Clamping collapses a region beside the page to zero width: x from 1.1 to 1.3 makes both
    // edges W, and the function returns 0.
    auto column = [&](double x) { return std::clamp(static_cast<int>(std::lround(x * W)), 0, W); };
    auto rowOf = [&](double y) { return std::clamp(static_cast<int>(std::lround((1 - y) * H)), 0, H); };
    const int x0 = column(region.x);
    const int x1 = column(region.x + region.width);
    const int y0 = rowOf(region.y + region.height);
    const int y1 = rowOf(region.y);
    if (x1 <= x0 || y1 <= y0) return 0.0;
    // Type is masked with a margin of a few pixels around its box.
    std::vector<std::uint8_t> masked(static_cast<std::size_t>(x1 - x0) * static_cast<std::size_t>(y1 - y0), 0);
    const int margin = std::max(2, H / 400);
    for (const OCRLine& line : lines) {
        // Written as !(… > 0) so that a NaN size is skipped as well. Vertical lines stay unmasked,
        // so their type counts as ink.
        if (line.isVertical() || !(line.width > 0) || !(line.height > 0)) continue;
        const int left = std::max(column(line.x) - margin, x0);
        const int right = std::min(column(line.x + line.width) + margin, x1);
        const int top = std::max(rowOf(line.y + line.height) - margin, y0);
        const int bottom = std::min(rowOf(line.y) + margin, y1);
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                masked[static_cast<std::size_t>(y - y0) * static_cast<std::size_t>(x1 - x0) + static_cast<std::size_t>(x - x0)] = 1;
    }
    const pdf::Bitmap gray = page.toGray();
    std::uint64_t ink = 0;
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* row = gray.row(y);
        for (int x = x0; x < x1; ++x) {
            if (row[x] < 170 &&
                !masked[static_cast<std::size_t>(y - y0) * static_cast<std::size_t>(x1 - x0) + static_cast<std::size_t>(x - x0)])
                ++ink;
        }
    }
    // The divisor is the whole region, masked pixels included: 500 dark pixels outside the line
    // boxes of a 100 × 100 region give 0.05, however much type it holds.
    return static_cast<double>(ink) / (static_cast<double>(x1 - x0) * static_cast<double>(y1 - y0));
}

// Finds the first and last solid runs of inked rows outside the text, widens that range to the
// lines overlapping it, then adds a margin. Only the vertical extent changes; x and width are
// returned as given.
NormalizedRect heldToDrawing(const pdf::Bitmap& page, const std::vector<OCRLine>& lines, const NormalizedRect& region) {
    const int W = page.width;
    const int H = page.height;
    if (W <= 0 || H <= 0) return region;
    auto column = [&](double x) { return std::clamp(static_cast<int>(std::lround(x * W)), 0, W); };
    auto rowOf = [&](double y) { return std::clamp(static_cast<int>(std::lround((1 - y) * H)), 0, H); };
    const int x0 = column(region.x);
    const int x1 = column(region.x + region.width);
    const int y0 = rowOf(region.y + region.height);
    const int y1 = rowOf(region.y);
    if (x1 - x0 < 2 || y1 - y0 < 2) return region;
    std::vector<const OCRLine*> inside;
    for (const OCRLine& line : lines) {
        if (line.isVertical() || !(line.width > 0) || !(line.height > 0)) continue;
        // Ranges are half-open, so a line that merely touches an edge of the region, such as one
        // ending at column x0, does not overlap it and is left out.
        if (column(line.x + line.width) <= x0 || column(line.x) >= x1) continue;
        if (rowOf(line.y) <= y0 || rowOf(line.y + line.height) >= y1) continue;
        inside.push_back(&line);
    }
    // Ink per row, the lines' boxes (with a margin of a few pixels) left out.
    const int margin = std::max(2, H / 400);
    std::vector<std::uint8_t> masked(static_cast<std::size_t>(x1 - x0) * static_cast<std::size_t>(y1 - y0), 0);
    for (const OCRLine* line : inside) {
        const int left = std::max(column(line->x) - margin, x0);
        const int right = std::min(column(line->x + line->width) + margin, x1);
        const int top = std::max(rowOf(line->y + line->height) - margin, y0);
        const int bottom = std::min(rowOf(line->y) + margin, y1);
        for (int y = top; y < bottom; ++y)
            std::fill_n(masked.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y - y0) * static_cast<std::size_t>(x1 - x0) +
                                                                     static_cast<std::size_t>(left - x0)),
                        std::max(right - left, 0), std::uint8_t{1});
    }
    const pdf::Bitmap gray = page.toGray();
    // A row needs three dark pixels, or one for every 200 columns in wider regions: 1600 columns
    // require 8.
    const int speck = std::max(3, (x1 - x0) / 200);
    std::vector<bool> inked(static_cast<std::size_t>(y1 - y0), false);
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* row = gray.row(y);
        int count = 0;
        for (int x = x0; x < x1; ++x)
            count += row[x] < 170 &&
                     !masked[static_cast<std::size_t>(y - y0) * static_cast<std::size_t>(x1 - x0) + static_cast<std::size_t>(x - x0)];
        inked[static_cast<std::size_t>(y - y0)] = count >= speck;
    }
    // The drawing's first and last rows: the ends of runs of inked rows a
    // few pixels deep, so that a speck of the scan is no part of it.
    const int run = std::max(3, H / 800);
    auto runAt = [&](int y) {
        for (int k = 0; k < run; ++k)
            if (y + k >= y1 || !inked[static_cast<std::size_t>(y + k - y0)]) return false;
        return true;
    };
    int top = y0;
    while (top < y1 && !runAt(top)) ++top;
    if (top >= y1) return region;
    // Starts at the last row where a whole run still fits and stops at top at the latest, where
    // one was found. Adding run afterwards turns the run's first row into an exclusive end.
    int bottom = y1 - run;
    while (bottom > top && !runAt(bottom)) --bottom;
    bottom += run;
    // The lines reaching into the drawing's rows are its labels.
    bool grown = true;
    // Repeated until nothing changes, because a line taken in can bring the range up to a line
    // already passed over. With rows 100 to 200, a label at 190 to 210 widens the end to 210, and
    // only then does one at 205 to 220 overlap and widen it to 220. The range only grows and stops
    // at line edges, so the loop ends.
    while (grown) {
        grown = false;
        for (const OCRLine* line : inside) {
            const int lineTop = rowOf(line->y + line->height);
            const int lineBottom = rowOf(line->y);
            if (lineBottom <= top || lineTop >= bottom) continue;
            if (lineTop < top) top = lineTop, grown = true;
            if (lineBottom > bottom) bottom = lineBottom, grown = true;
        }
    }
    // A margin of the line margin's size, but no nearer a line outside than halfway.
    int upper = std::max(top - 3 * margin, y0);
    // The clamps also hold for labels that stick out of the region: the result stays within rows
    // y0 to y1.
    int lower = std::min(bottom + 3 * margin, y1);
    // After the widening each line lies wholly inside, above or below the range. With top = 300
    // and margin = 5, upper starts at 285; a line ending at row 280 moves it to (280 + 300) / 2 =
    // 290.
    for (const OCRLine* line : inside) {
        const int lineTop = rowOf(line->y + line->height);
        const int lineBottom = rowOf(line->y);
        if (lineBottom <= top) upper = std::max(upper, (lineBottom + top) / 2);
        if (lineTop >= bottom) lower = std::min(lower, (lineTop + bottom) / 2);
    }
    const double topEdge = 1 - static_cast<double>(upper) / H;
    const double bottomEdge = 1 - static_cast<double>(lower) / H;
    return NormalizedRect{region.x, bottomEdge, region.width, topEdge - bottomEdge};
}

} // namespace tomelet
