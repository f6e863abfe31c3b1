/*
 * Works on edges rather than sizes, and turns an empty input into all zeros.
 */
#include "platform/image/pixel_rect.h"

#include <algorithm>
#include <cmath>

namespace tomelet::image {

// Written as !(width > 0) so that NaN counts as empty too.
bool PixelRect::isEmpty() const { return !(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height); }

PixelRect PixelRect::intersection(const PixelRect& other) const {
    if (isEmpty() || other.isEmpty()) return {};
    double left = std::max(x, other.x);
    double top = std::max(y, other.y);
    double right = std::min(maxX(), other.maxX());
    double bottom = std::min(maxY(), other.maxY());
    if (!(right > left) || !(bottom > top)) return {};
    return {left, top, right - left, bottom - top};
}

PixelRect PixelRect::integral() const {
    if (isEmpty()) return {};
    double left = std::floor(x);
    double top = std::floor(y);
    // The size comes from the rounded edges: x 1.5 with width 2 ends at 3.5, which gives left 1
    // and width 3.
    return {left, top, std::ceil(maxX()) - left, std::ceil(maxY()) - top};
}

} // namespace tomelet::image
