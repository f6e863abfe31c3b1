/*
 * Converts a bitmap to 8-bit gray in a new buffer, leaving the source untouched.
 */
#include "platform/pdf/bitmap.h"

namespace tomelet::pdf {

Bitmap Bitmap::toGray() const {
    // Copied with its own bytesPerRow, so any row padding stays.
    if (format == BitmapFormat::gray8) return *this;
    Bitmap out;
    out.width = width;
    out.height = height;
    out.format = BitmapFormat::gray8;
    out.pixelsPerInch = pixelsPerInch;
    // Packed without padding, so source and copy may step by different row lengths.
    out.bytesPerRow = static_cast<std::size_t>(width);
    out.pixels.resize(out.bytesPerRow * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = row(y);
        std::uint8_t* o = out.pixels.data() + static_cast<std::size_t>(y) * out.bytesPerRow;
        for (int x = 0; x < width; ++x) {
            // Only rgba8 gets here, hence four bytes; alpha is ignored. White gives 256 * 255 >> 8
            // = 255, so nothing overflows.
            const std::uint8_t* p = in + 4 * x;
            // Rec. 601 luma, integer weights summing to 256.
            o[x] = static_cast<std::uint8_t>((77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8);
        }
    }
    return out;
}

} // namespace tomelet::pdf
