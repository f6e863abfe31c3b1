/*
 * Finds rows of evenly spaced dots on a gray page and can paint them over with the paper's tone.
 * Otsu's threshold parts ink from paper, a flood fill gathers touching ink into boxed specks, and
 * specks of dot size are linked into chains that become rows when they are long and regular
 * enough. Both the search and the painting work out the threshold from the page they are given, so
 * rows belong to the bitmap they were found on. A page that isn't gray8, or is under 16 pixels
 * either way, yields no rows and stays unpainted.
 */
#include "local/leader_dots.h"

#include "local/otsu_threshold.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace tomelet {
namespace {

struct Speck {
    int left = 0, top = 0, right = 0, bottom = 0; // inclusive pixel bounds
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
    double centreX() const { return (left + right) / 2.0; }
    double centreY() const { return (top + bottom) / 2.0; }
};

// The threshold between ink and paper that best separates the two (Otsu).
int inkThreshold(const pdf::Bitmap& page) {
    std::array<std::uint64_t, 256> histogram{};
    for (int y = 0; y < page.height; ++y) {
        const std::uint8_t* row = page.row(y);
        for (int x = 0; x < page.width; ++x) ++histogram[row[x]];
    }
    return otsuThreshold(histogram);
}

// The connected specks of ink no larger than `maximum` pixels either way.
std::vector<Speck> smallSpecks(const pdf::Bitmap& page, int threshold, int maximum) {
    const int W = page.width;
    const int H = page.height;
    // Packed at W entries a row, so its index is y * W + x, whatever padding the bitmap's own rows
    // carry.
    std::vector<std::uint8_t> seen(static_cast<std::size_t>(W) * H, 0);
    // A pixel exactly at the threshold counts as ink; paperTone begins one level above it, so the
    // two ranges never overlap.
    auto ink = [&](int x, int y) { return page.row(y)[x] <= threshold; };
    std::vector<Speck> specks;
    std::vector<std::pair<int, int>> stack;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * W + x;
            if (seen[at] || !ink(x, y)) continue;
            Speck s{x, y, x, y};
            std::size_t pixels = 0;
            bool small = true;
            // Pixels are marked when pushed, not when popped, so none enters the stack twice and
            // `pixels` is an exact count.
            seen[at] = 1;
            stack.push_back({x, y});
            // The whole component is visited (so that none of it starts a
            // speck again), though a large one is no dot.
            while (!stack.empty()) {
                const auto [cx, cy] = stack.back();
                stack.pop_back();
                ++pixels;
                s.left = std::min(s.left, cx);
                s.right = std::max(s.right, cx);
                s.top = std::min(s.top, cy);
                s.bottom = std::max(s.bottom, cy);
                // The box only grows, so once it is too large the component stays rejected; the
                // fill goes on merely to mark the rest as seen.
                if (s.width() > maximum || s.height() > maximum) small = false;
                // All eight neighbours count, so ink that touches only at a corner is one speck.
                // The centre pixel is already seen and drops out.
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = cx + dx;
                        const int ny = cy + dy;
                        if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
                        const std::size_t n = static_cast<std::size_t>(ny) * W + nx;
                        if (seen[n] || !ink(nx, ny)) continue;
                        seen[n] = 1;
                        stack.push_back({nx, ny});
                    }
                }
            }
            // A 5 × 3 box passes the shape test (5 ≤ 6) and then needs at least 6 inked pixels of
            // its 15; a 7 × 3 box fails (7 > 6). Specks one pixel wide or high are dropped as
            // well.
            const int w = s.width();
            const int h = s.height();
            // Roughly round and mostly filled: a dot, not a stroke or a hook.
            if (small && w >= 2 && h >= 2 && std::max(w, h) <= 2 * std::min(w, h) &&
                static_cast<double>(pixels) >= 0.4 * w * h)
                specks.push_back(s);
        }
    }
    return specks;
}

// Samples every fourth pixel of every fourth row, which is enough to find a commonest tone. On a
// tie the darker tone wins, and with no sample above the threshold the result is 255.
int paperTone(const pdf::Bitmap& page, int threshold) {
    std::array<std::uint64_t, 256> histogram{};
    for (int y = 0; y < page.height; y += 4) {
        const std::uint8_t* row = page.row(y);
        for (int x = 0; x < page.width; x += 4) ++histogram[row[x]];
    }
    // The most common tone above the ink threshold.
    int tone = 255;
    std::uint64_t most = 0;
    for (int i = threshold + 1; i < 256; ++i) {
        if (histogram[i] > most) {
            most = histogram[i];
            tone = i;
        }
    }
    return tone;
}

// The chains of specks that make rows of leader dots along `direction`:
// each speck leads to the nearest speck after it on its line, and a chain
// of at least kMinimumLeaderDots at nearly equal gaps is a row.
std::vector<LeaderRow> rowsOfDots(std::vector<Speck> specks, LeaderDirection direction) {
    const bool down = direction == LeaderDirection::down;
    auto along = [down](const Speck& s) { return down ? s.centreY() : s.centreX(); };
    auto across = [down](const Speck& s) { return down ? s.centreX() : s.centreY(); };
    std::sort(specks.begin(), specks.end(),
              [down](const Speck& a, const Speck& b) { return down ? a.top < b.top : a.left < b.left; });
    const std::size_t n = specks.size();
    std::vector<int> nextOf(n, -1);
    std::vector<bool> hasPrevious(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        const Speck& a = specks[i];
        // The larger side of the dot scales all the limits below: for a 4-pixel dot the next
        // centre must lie 4 to 34 pixels further on and at most 3.4 pixels off the line.
        const double size = std::max(a.width(), a.height());
        for (std::size_t j = i + 1; j < n; ++j) {
            const Speck& b = specks[j];
            const double gap = along(b) - along(a);
            if (gap > 8 * size + 2) break;
            if (gap < size || std::abs(across(b) - across(a)) > 0.6 * size + 1) continue;
            // A speck takes one predecessor at most, so chains can't merge, and as links lead only
            // to later indices they can't loop.
            if (hasPrevious[j]) continue;
            nextOf[i] = static_cast<int>(j);
            hasPrevious[j] = true;
            break;
        }
    }
    std::vector<LeaderRow> rows;
    for (std::size_t start = 0; start < n; ++start) {
        // Starting only at specks without a predecessor walks each chain once, from its head.
        if (hasPrevious[start]) continue;
        std::vector<std::size_t> chain{start};
        while (nextOf[chain.back()] >= 0) chain.push_back(static_cast<std::size_t>(nextOf[chain.back()]));
        if (chain.size() < kMinimumLeaderDots) continue;
        // Nearly equal gaps: set by a leader, not scattered specks.
        std::vector<double> gaps;
        for (std::size_t k = 1; k < chain.size(); ++k) gaps.push_back(along(specks[chain[k]]) - along(specks[chain[k - 1]]));
        std::sort(gaps.begin(), gaps.end());
        // With an even number of gaps this is the upper of the two middle ones. A median of 12
        // allows gaps from 8 to 16.
        const double median = gaps[gaps.size() / 2];
        const auto regular = std::count_if(gaps.begin(), gaps.end(),
                                           [&](double g) { return std::abs(g - median) <= 0.25 * median + 1; });
        // Eight dots have seven gaps, and all seven must be regular; a chain of eleven dots may
        // have two irregular gaps among its ten.
        if (static_cast<std::size_t>(regular) + 1 < kMinimumLeaderDots ||
            static_cast<double>(regular) < 0.8 * static_cast<double>(gaps.size()))
            continue;
        LeaderRow row;
        row.direction = direction;
        row.left = specks[start].left;
        row.top = specks[start].top;
        row.right = specks[start].right;
        row.bottom = specks[start].bottom;
        for (std::size_t index : chain) {
            const Speck& s = specks[index];
            // Specks keep inclusive bounds while dots keep sizes, hence the added 1.
            row.dots.push_back({s.left, s.top, s.right - s.left + 1, s.bottom - s.top + 1});
            row.left = std::min(row.left, s.left);
            row.top = std::min(row.top, s.top);
            row.right = std::max(row.right, s.right);
            row.bottom = std::max(row.bottom, s.bottom);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

bool readable(const pdf::Bitmap& page) {
    return page.format == pdf::BitmapFormat::gray8 && page.width >= 16 && page.height >= 16;
}

// The limit follows the scan's resolution: 2000 pixels of height allow 9-pixel dots, and a small
// page still allows 3.
std::vector<Speck> dotSizedSpecks(const pdf::Bitmap& page, int threshold) {
    // Body type is about a fiftieth of the page height; a leader dot is a
    // fraction of that.
    const int maximum = std::max(3, static_cast<int>(std::lround(page.height * 0.0045)));
    return smallSpecks(page, threshold, maximum);
}

} // namespace

int leaderInkThreshold(const pdf::Bitmap& page) { return inkThreshold(page); }
int leaderPaperTone(const pdf::Bitmap& page, int threshold) { return paperTone(page, threshold); }

std::vector<LeaderRow> findLeaderDots(const pdf::Bitmap& page, LeaderDirection direction) {
    if (!readable(page)) return {};
    return rowsOfDots(dotSizedSpecks(page, inkThreshold(page)), direction);
}

std::size_t eraseLeaderDots(pdf::Bitmap& page, const std::vector<LeaderRow>& rows) {
    if (!readable(page) || rows.empty()) return 0;
    // The tone is taken once, before any painting, so dots already painted can't shift it.
    const auto paper = static_cast<std::uint8_t>(paperTone(page, inkThreshold(page)));
    std::size_t erased = 0;
    for (const LeaderRow& leader : rows) {
        for (const auto& s : leader.dots) {
            // Covers one pixel more than the dot on each side, clamped to the page, because the
            // blurred rim of a dot can be lighter than the ink threshold. A dot at top 10 and 4
            // high clears rows 9 to 14.
            for (int y = std::max(s.top - 1, 0); y <= std::min(s.top + s.height, page.height - 1); ++y) {
                std::uint8_t* row = page.pixels.data() + static_cast<std::size_t>(y) * page.bytesPerRow;
                for (int x = std::max(s.left - 1, 0); x <= std::min(s.left + s.width, page.width - 1); ++x) row[x] = paper;
            }
            ++erased;
        }
    }
    return erased;
}

// Handles rows running across only; for rows running down, pass the result of findLeaderDots to
// the other overload.
std::size_t eraseLeaderDots(pdf::Bitmap& page) {
    return eraseLeaderDots(page, findLeaderDots(page, LeaderDirection::across));
}

} // namespace tomelet
