// A rendered page image in memory: 8-bit gray or RGBA pixels, rows top to bottom.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tomelet::pdf {

enum class BitmapFormat { gray8, rgba8 };

struct Bitmap {
    int width = 0;
    int height = 0;
    BitmapFormat format = BitmapFormat::gray8;
    std::size_t bytesPerRow = 0;
    std::vector<std::uint8_t> pixels;
    // The resolution the pixels stand for on the page, when it was set
    // apart (a scan recognised at its own pixels); 0 where it was not, read
    // as 300.
    int pixelsPerInch = 0;

    int bytesPerPixel() const { return format == BitmapFormat::gray8 ? 1 : 4; }
    const std::uint8_t* row(int y) const { return pixels.data() + static_cast<std::size_t>(y) * bytesPerRow; }
    // An 8-bit gray copy (the input text recognition wants).
    Bitmap toGray() const;
};

} // namespace tomelet::pdf
