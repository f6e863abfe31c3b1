// Cutting a rectangle out of a bitmap and encoding a bitmap as JPEG
// (libjpeg-turbo). Safe to call from several threads at once.
#pragma once

#include "platform/image/pixel_rect.h"
#include "platform/pdf/bitmap.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tomelet::image {

// The part of `bitmap` under `rect`, which must have whole-pixel edges and lie
// inside the bitmap; nothing otherwise or when it is empty.
std::optional<pdf::Bitmap> cropBitmap(const pdf::Bitmap& bitmap, const PixelRect& rect);

// Baseline JPEG of the whole bitmap (gray stays gray; RGBA is written as RGB,
// alpha ignored). `compressionFactor` runs from 0 (smallest) to 1 (best) and
// maps to the encoder's quality 0–100. Nothing for an empty bitmap or when
// the encoder fails.
std::optional<std::vector<std::uint8_t>> encodeJPEG(const pdf::Bitmap& bitmap, double compressionFactor);

// The pixels of JPEG bytes: gray stays gray, colour becomes RGBA (alpha 255).
// Nothing for bytes that are not a JPEG the decoder can read, a truncated
// stream, or an image of more than `maximumPixels` pixels.
std::optional<pdf::Bitmap> decodeJPEG(const std::uint8_t* bytes, std::size_t size,
                                      std::int64_t maximumPixels = 100'000'000);
inline std::optional<pdf::Bitmap> decodeJPEG(const std::vector<std::uint8_t>& bytes,
                                             std::int64_t maximumPixels = 100'000'000) {
    return decodeJPEG(bytes.data(), bytes.size(), maximumPixels);
}

} // namespace tomelet::image
