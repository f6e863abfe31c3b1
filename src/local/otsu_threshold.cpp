/*
 * One pass over the histogram totals pixels and levels; a second raises the split level by level,
 * getting the upper class by subtraction.
 */
#include "local/otsu_threshold.h"

namespace tomelet {

int otsuThreshold(const std::array<std::uint64_t, 256>& histogram) {
    double total = 0, sum = 0;
    for (int i = 0; i < 256; ++i) {
        total += static_cast<double>(histogram[i]);
        sum += i * static_cast<double>(histogram[i]);
    }
    double below = 0, belowSum = 0, best = -1;
    int threshold = 127;
    for (int t = 0; t < 256; ++t) {
        below += static_cast<double>(histogram[t]);
        // An empty class has no mean to divide out; one-tone and empty histograms never pass these
        // two checks.
        if (below == 0) continue;
        const double above = total - below;
        if (above == 0) break;
        belowSum += t * static_cast<double>(histogram[t]);
        const double meanBelow = belowSum / below;
        const double meanAbove = (sum - belowSum) / above;
        const double between = below * above * (meanBelow - meanAbove) * (meanBelow - meanAbove);
        // Ties keep the lowest level: with 10 pixels each at 50 and 200, splits 50 to 199 score
        // alike and 50 is returned.
        if (between > best) {
            best = between;
            threshold = t;
        }
    }
    return threshold;
}

} // namespace tomelet
