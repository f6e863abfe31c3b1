// PixelRect: a rectangle on a bitmap in pixels, origin at the top-left
// corner, y growing downwards; intersection and widening to whole pixels.
#pragma once

namespace tomelet::image {

struct PixelRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    // No area (a zero, negative or non-finite size).
    bool isEmpty() const;
    // The common part; empty (all zeros) when they don't overlap.
    PixelRect intersection(const PixelRect& other) const;
    // The smallest rectangle with whole-pixel edges that contains this one;
    // an empty rectangle stays empty.
    PixelRect integral() const;

    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

} // namespace tomelet::image
