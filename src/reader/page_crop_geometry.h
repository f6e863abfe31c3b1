// The geometry of marking a figure's rectangle on a page: where the page sits
// in a view, the rectangle a drag between two view points writes, and where a
// rectangle is drawn. Rectangles are fractions of the page's media box with y
// from the bottom; view points have their origin at the top left.
#pragma once

#include "model/normalized_rect.h"

#include <optional>
#include <string>

namespace tomelet {

struct ViewPoint {
    double x = 0;
    double y = 0;
};

// A rectangle in view coordinates (origin top left, y downward).
struct ViewRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    friend bool operator==(const ViewRect&, const ViewRect&) = default;
};

// The smallest side a drawn rectangle gets, as a fraction of the page.
inline constexpr double kMinimumCropFraction = 0.04;

// The page fitted into a view of `viewWidth` × `viewHeight` with its aspect
// kept and centred; an empty frame at the origin when the page has no width
// or no height.
ViewRect pageCropFrame(double viewWidth, double viewHeight, double pageWidth, double pageHeight);

// `point` moved into the frame.
ViewPoint clampToFrame(ViewPoint point, const ViewRect& frame);

// The rectangle between two view points (already clamped to `frame`): its
// top-left corner follows the points, each side is at least 4 % of the page,
// and the result lies within the page.
NormalizedRect cropRectFromDrag(ViewPoint start, ViewPoint current, const ViewRect& frame);

// Where `crop` is drawn over `frame`, unclamped.
ViewRect cropDisplayRect(const NormalizedRect& crop, const ViewRect& frame);

// The key that decides when a figure's thumbnail loads again: the crop's four
// numbers in shortest decimal form each followed by "-", "true"/"false" for
// the kept boundary, "-", then the image digest or "local".
std::string figureThumbnailLoadKey(const NormalizedRect& crop, bool preserveCropBoundary,
                                   const std::optional<std::string>& imageSha256);

// The decimal text that reads back as exactly `value`, as short as possible
// ("0.5", "1", "0.125").
std::string shortestDecimal(double value);

} // namespace tomelet
