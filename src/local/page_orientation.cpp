#include "local/page_orientation.h"

#include <array>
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

} // namespace

PageInkProfile pageInkProfile(const pdf::Bitmap& page) {
    if (page.width < 1 || page.height < 1 || page.pixels.empty()) return {};
    const pdf::Bitmap copy = page.format == pdf::BitmapFormat::gray8 ? pdf::Bitmap{} : page.toGray();
    const pdf::Bitmap& gray = page.format == pdf::BitmapFormat::gray8 ? page : copy;
    const auto W = static_cast<std::size_t>(gray.width);
    const auto H = static_cast<std::size_t>(gray.height);

    std::array<std::uint64_t, 256> histogram{};
    for (int y = 0; y < gray.height; ++y) {
        const std::uint8_t* row = gray.row(y);
        for (std::size_t x = 0; x < W; ++x) ++histogram[row[x]];
    }
    const std::uint64_t total = static_cast<std::uint64_t>(W) * H;
    const Split split = otsuSplit(histogram, total);
    if (split.contrast < kMinimumContrast) return {};
    const int threshold = split.threshold;

    std::vector<std::uint32_t> rowInk(H, 0), columnInk(W, 0);
    std::uint64_t ink = 0;
    for (std::size_t y = 0; y < H; ++y) {
        const std::uint8_t* row = gray.row(static_cast<int>(y));
        std::uint32_t count = 0;
        for (std::size_t x = 0; x < W; ++x) {
            if (row[x] <= threshold) {
                ++count;
                ++columnInk[x];
            }
        }
        rowInk[y] = count;
        ink += count;
    }
    // A uniform page puts everything on one side of the threshold.
    if (ink == 0 || static_cast<double>(ink) > kMostlyInk * static_cast<double>(total)) return {};
    PageInkProfile profile;
    profile.emptyRowShare = emptyShare(rowInk, static_cast<std::uint32_t>(kSpeckShare * static_cast<double>(W)));
    profile.emptyColumnShare = emptyShare(columnInk, static_cast<std::uint32_t>(kSpeckShare * static_cast<double>(H)));
    return profile;
}

bool isPlainlyHorizontal(const PageInkProfile& profile) {
    return profile.emptyRowShare >= kEmptyRowShareOfHorizontalText &&
           profile.emptyColumnShare < profile.emptyRowShare / 2;
}

bool isPlainlyHorizontalPage(const pdf::Bitmap& page) { return isPlainlyHorizontal(pageInkProfile(page)); }

} // namespace tomelet
