#include "platform/image/bitmap_operations.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace tomelet::image {

std::optional<pdf::Bitmap> cropBitmap(const pdf::Bitmap& bitmap, const PixelRect& rect) {
    if (rect.isEmpty() || rect != rect.integral()) return std::nullopt;
    if (rect.x < 0 || rect.y < 0 || rect.maxX() > bitmap.width || rect.maxY() > bitmap.height) return std::nullopt;
    const int left = static_cast<int>(rect.x);
    const int top = static_cast<int>(rect.y);
    const int width = static_cast<int>(rect.width);
    const int height = static_cast<int>(rect.height);
    const std::size_t bpp = static_cast<std::size_t>(bitmap.bytesPerPixel());
    if (bitmap.pixels.size() < bitmap.bytesPerRow * static_cast<std::size_t>(bitmap.height)) return std::nullopt;

    pdf::Bitmap out;
    out.width = width;
    out.height = height;
    out.format = bitmap.format;
    out.bytesPerRow = bpp * static_cast<std::size_t>(width);
    out.pixels.resize(out.bytesPerRow * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * out.bytesPerRow,
                    bitmap.row(top + y) + bpp * static_cast<std::size_t>(left), out.bytesPerRow);
    }
    return out;
}

namespace {

// libjpeg reports fatal errors through error_exit, which must not return: it
// jumps back to the encoder, whose frame holds no C++ objects to unwind.
struct JumpingErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void exitByJump(j_common_ptr info) {
    auto* manager = reinterpret_cast<JumpingErrorManager*>(info->err);
    std::longjmp(manager->jump, 1);
}

void ignoreMessage(j_common_ptr) {}

// Encodes into a malloc'ed buffer; false on failure (the buffer is freed).
bool compress(const pdf::Bitmap& bitmap, int quality, unsigned char** buffer, unsigned long* size) {
    jpeg_compress_struct info;
    JumpingErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = exitByJump;
    errors.base.output_message = ignoreMessage;
    *buffer = nullptr;
    *size = 0;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        std::free(*buffer);
        *buffer = nullptr;
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = static_cast<JDIMENSION>(bitmap.width);
    info.image_height = static_cast<JDIMENSION>(bitmap.height);
    const bool gray = bitmap.format == pdf::BitmapFormat::gray8;
    info.input_components = gray ? 1 : 4;
    info.in_color_space = gray ? JCS_GRAYSCALE : JCS_EXT_RGBA;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(bitmap.row(static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

} // namespace

std::optional<std::vector<std::uint8_t>> encodeJPEG(const pdf::Bitmap& bitmap, double compressionFactor) {
    if (bitmap.width <= 0 || bitmap.height <= 0) return std::nullopt;
    const std::size_t minimumRow = static_cast<std::size_t>(bitmap.bytesPerPixel()) * static_cast<std::size_t>(bitmap.width);
    if (bitmap.bytesPerRow < minimumRow || bitmap.pixels.size() < bitmap.bytesPerRow * static_cast<std::size_t>(bitmap.height))
        return std::nullopt;
    const int quality = static_cast<int>(std::lround(std::clamp(compressionFactor, 0.0, 1.0) * 100));
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (!compress(bitmap, quality, &buffer, &size)) return std::nullopt;
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

} // namespace tomelet::image
