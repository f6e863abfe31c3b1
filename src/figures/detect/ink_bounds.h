// Finds the printed ink in a bitmap, so that a figure image can hug the
// figure instead of the blank paper around it. Pure; safe from any thread.
#pragma once

#include "platform/image/pixel_rect.h"
#include "platform/pdf/bitmap.h"

#include <optional>

namespace tomelet {

// The printed content of `image` with a small margin, in the image's pixels
// (origin top-left, whole-pixel edges); nothing when it holds no ink. With
// `trimAtGap`, text that follows the content after a wide blank band is cut
// away. Works on a gray copy whose longer side is at most 720 pixels.
std::optional<image::PixelRect> detectInkBounds(const pdf::Bitmap& image, bool trimAtGap);

} // namespace tomelet
