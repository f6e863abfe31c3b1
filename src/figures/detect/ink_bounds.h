// Finds the printed ink in a bitmap, so that a figure image can hug the
// figure instead of the blank paper around it. Pure; safe from any thread.
#pragma once

#include "model/normalized_rect.h"
#include "model/ocr_page.h"
#include "platform/image/pixel_rect.h"
#include "platform/pdf/bitmap.h"

#include <optional>
#include <vector>

namespace tomelet {

// The printed content of `image` with a small margin, in the image's pixels
// (origin top-left, whole-pixel edges); nothing when it holds no ink. With
// `trimAtGap`, text that follows the content after a wide blank band is cut
// away. Works on a gray copy whose longer side is at most 720 pixels.
std::optional<image::PixelRect> detectInkBounds(const pdf::Bitmap& image, bool trimAtGap);

// The share of `region` (page units, origin bottom-left) of the page image
// `page` that is clearly darker than paper, leaving out the boxes of the
// horizontal `lines`: the ink of drawings and pictures, not of type. 0 for a
// region off the page or empty.
double nonTextInkShare(const pdf::Bitmap& page, const std::vector<OCRLine>& lines, const NormalizedRect& region);

// `region` (page units, origin bottom-left) held to the rows of its drawing:
// from the first to the last row of the ink that is no horizontal line's
// (rows of a few specks of the scan left out), widened to the lines that
// reach into those rows (the drawing's labels), with a margin that stops
// short of the lines outside them. A short last line of the paragraph over
// a drawing stands in the region over its caption, but outside the drawing.
// The region unchanged when it holds no such ink.
NormalizedRect heldToDrawing(const pdf::Bitmap& page, const std::vector<OCRLine>& lines, const NormalizedRect& region);

} // namespace tomelet
