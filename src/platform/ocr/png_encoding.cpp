/*
 * Copies gray rows into a Leptonica image, compresses it to PNG in memory and returns the bytes as
 * a string.
 */
#include "platform/ocr/png_encoding.h"

#include <leptonica/allheaders.h>

#include <cstdlib>
#include <cstring>

namespace tomelet::ocr {

std::string encodePNG(const GrayImageView& image, int resolution) {
    if (!image.pixels || image.width < 1 || image.height < 1 || image.bytesPerRow < image.width) return {};
    PIX* pix = pixCreate(image.width, image.height, 8);
    if (!pix) return {};
    pixSetResolution(pix, resolution, resolution);
    l_uint32* data = pixGetData(pix);
    // Counted in 32-bit words, not bytes: a row 5 pixels wide takes 2.
    const int wpl = pixGetWpl(pix);
    for (int y = 0; y < image.height; ++y) {
        l_uint32* line = data + static_cast<std::size_t>(y) * wpl;
        const std::uint8_t* in = image.pixels + static_cast<std::size_t>(y) * image.bytesPerRow;
        // Leptonica fills each word from its high byte down, so a plain memcpy would reverse every
        // four pixels on little-endian machines.
        for (int x = 0; x < image.width; ++x) SET_DATA_BYTE(line, x, in[x]);
    }
    l_uint8* bytes = nullptr;
    size_t size = 0;
    const int failed = pixWriteMemPng(&bytes, &size, pix, 0.0f);
    pixDestroy(&pix);
    std::string out;
    // PNG data contains zero bytes, so the length is passed explicitly.
    if (failed == 0 && bytes) out.assign(reinterpret_cast<const char*>(bytes), size);
    if (bytes) lept_free(bytes);
    return out;
}

} // namespace tomelet::ocr
