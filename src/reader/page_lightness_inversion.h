// Inverted page drawing for the dark theme: every pixel's lightness is
// inverted while its hue and saturation stay (white paper becomes black,
// black type white, a red stays red), except inside the kept rectangles
// (the book's pictures), which keep their printed colours.
#pragma once

#include "platform/pdf/bitmap.h"

#include <vector>

namespace tomelet {

// A rectangle of a bitmap in pixels, origin top-left.
struct PixelRegion {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Inverts an RGBA bitmap in place outside `kept` (rectangles may overlap or
// reach past the bitmap). Gray bitmaps are inverted plainly.
void invertPageLightness(pdf::Bitmap& bitmap, const std::vector<PixelRegion>& kept);

// One colour (0…1 each): the result of inverting with a difference blend and
// taking the hue and saturation of the original back with a colour blend.
void invertLightness(double& red, double& green, double& blue);

} // namespace tomelet
