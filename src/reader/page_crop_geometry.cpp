/*
 * Converts between a page fitted into a view and fractions of that page. pageCropFrame gives the
 * frame the other steps measure against: drag points are clamped to it, cropRectFromDrag turns
 * them into fractions, and cropDisplayRect maps fractions back. The vertical axis flips on each
 * crossing, since views count down from the top and crops up from the bottom.
 */
#include "reader/page_crop_geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tomelet {

ViewRect pageCropFrame(double viewWidth, double viewHeight, double pageWidth, double pageHeight) {
    // Written as negated comparisons so that NaN sizes also give the empty frame.
    if (!(pageWidth > 0) || !(pageHeight > 0)) return {};
    // The tighter side decides: a 600 × 800 page in an 800 × 600 view gets scale 0.75, so 450 ×
    // 600 at x 175.
    double scale = std::min(viewWidth / pageWidth, viewHeight / pageHeight);
    double width = pageWidth * scale;
    double height = pageHeight * scale;
    return {(viewWidth - width) / 2, (viewHeight - height) / 2, width, height};
}

ViewPoint clampToFrame(ViewPoint point, const ViewRect& frame) {
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires.
    return {std::clamp(point.x, frame.x, std::max(frame.x, frame.maxX())),
            std::clamp(point.y, frame.y, std::max(frame.y, frame.maxY()))};
}

NormalizedRect cropRectFromDrag(ViewPoint start, ViewPoint current, const ViewRect& frame) {
    double left = std::min(start.x, current.x);
    double right = std::max(start.x, current.x);
    double top = std::min(start.y, current.y);
    double bottom = std::max(start.y, current.y);
    // At least 1 so an empty frame divides by nothing smaller.
    double frameWidth = std::max(frame.width, 1.0);
    double frameHeight = std::max(frame.height, 1.0);
    double width = std::max((right - left) / frameWidth, kMinimumCropFraction);
    double height = std::max((bottom - top) / frameHeight, kMinimumCropFraction);
    double x = std::max((left - frame.x) / frameWidth, 0.0);
    // A crop's y is its bottom edge, hence the subtracted height. In a 100 × 200 frame at the
    // origin, a drag from (10, 20) to (50, 100) gives x 0.1, y 0.5 and both sides 0.4.
    double y = std::max(1 - (top - frame.y) / frameHeight - height, 0.0);
    // A side widened to the minimum may cross the right edge: x 0.99 with width 0.04 is moved back
    // to 0.96.
    return {std::min(1 - width, x), std::min(1 - height, y), std::min(width, 1.0), std::min(height, 1.0)};
}

ViewRect cropDisplayRect(const NormalizedRect& crop, const ViewRect& frame) {
    double width = crop.width * frame.width;
    double height = crop.height * frame.height;
    double centreX = frame.x + (crop.x + crop.width / 2) * frame.width;
    double centreY = frame.y + (1 - crop.y - crop.height / 2) * frame.height;
    return {centreX - width / 2, centreY - height / 2, width, height};
}

std::string shortestDecimal(double value) {
    // Without this, -0 would print as "-0" and give equal crops different load keys.
    if (value == 0) return "0"; // also for -0
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc{}) return "0";
    return std::string(buffer, end);
}

std::string figureThumbnailLoadKey(const NormalizedRect& crop, bool preserveCropBoundary,
                                   const std::optional<std::string>& imageSha256) {
    std::string key;
    for (double value : {crop.x, crop.y, crop.width, crop.height}) key += shortestDecimal(value) + "-";
    key += preserveCropBoundary ? "true" : "false";
    key += "-";
    key += imageSha256 ? *imageSha256 : std::string("local");
    return key;
}

} // namespace tomelet
