/*
 * Crops bitmaps and converts them to and from JPEG with libjpeg. Cropping copies rows directly;
 * decodeJPEG and encodeJPEG check their input and then call decompress() and compress(), which
 * drive the library in the order it demands. Fatal library errors arrive there by longjmp and
 * become a false result, which the public functions turn into nullopt. Gray images stay at one
 * byte a pixel, and others pass through the library as RGBA.
 */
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
    // A rectangle with fractional edges is refused, not rounded, so the casts to int below lose
    // nothing.
    if (rect.isEmpty() || rect != rect.integral()) return std::nullopt;
    if (rect.x < 0 || rect.y < 0 || rect.maxX() > bitmap.width || rect.maxY() > bitmap.height) return std::nullopt;
    const int left = static_cast<int>(rect.x);
    const int top = static_cast<int>(rect.y);
    const int width = static_cast<int>(rect.width);
    const int height = static_cast<int>(rect.height);
    const std::size_t bpp = static_cast<std::size_t>(bitmap.bytesPerPixel());
    // The pixels must cover all rows at the full stride, or the copy below could read past their
    // end.
    if (bitmap.pixels.size() < bitmap.bytesPerRow * static_cast<std::size_t>(bitmap.height)) return std::nullopt;

    pdf::Bitmap out;
    out.width = width;
    out.height = height;
    out.format = bitmap.format;
    out.bytesPerRow = bpp * static_cast<std::size_t>(width);
    out.pixels.resize(out.bytesPerRow * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        // The source steps by its own stride, which may include padding, while the result is
        // packed. At 4 bytes a pixel, left 3 and width 10 copy 40 bytes from offset 12 of each
        // row.
        std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * out.bytesPerRow,
                    bitmap.row(top + y) + bpp * static_cast<std::size_t>(left), out.bytesPerRow);
    }
    return out;
}

namespace {

// libjpeg reports fatal errors through error_exit, which must not return: it
// jumps back to the encoder, whose frame holds no C++ objects to unwind.
struct JumpingErrorManager {
    // Must stay the first member: libjpeg hands back a pointer to this part, and exitByJump casts
    // it to the whole struct.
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
    // Set after jpeg_std_error, which fills in the whole table and would overwrite these handlers.
    // The default error_exit ends the process.
    errors.base.error_exit = exitByJump;
    errors.base.output_message = ignoreMessage;
    *buffer = nullptr;
    *size = 0;
    // Returns 0 when set up and 1 when exitByJump comes back here. It stands before
    // jpeg_create_compress because that call can already report an error.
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
    // The fourth byte of each pixel is read but not stored, as JPEG has no alpha channel.
    info.in_color_space = gray ? JCS_GRAYSCALE : JCS_EXT_RGBA;
    // Chooses its defaults from in_color_space, so that must be set first; the quality comes
    // after, or the defaults would replace it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines advances next_scanline itself, so the loop needs no counter.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(bitmap.row(static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// A truncated stream is an error here, not gray padding: libjpeg only warns
// about it, so the warning is counted and checked after decoding.
struct DecodingErrorManager {
    // First for the same reason as `base` above: one address then serves for all three structs,
    // and exitByJump works here unchanged.
    JumpingErrorManager jumping;
    int warnings = 0;
};

void countWarning(j_common_ptr info, int level) {
    // libjpeg passes a negative level for damaged data and zero or more for trace messages, which
    // don't count.
    if (level < 0) ++reinterpret_cast<DecodingErrorManager*>(info->err)->warnings;
}

// Decodes into `out`, whose storage the caller owns, so a jump out of the
// decoder skips no destructor. False on any failure.
bool decompress(const std::uint8_t* bytes, std::size_t size, std::int64_t maximumPixels, pdf::Bitmap* out) {
    jpeg_decompress_struct info;
    DecodingErrorManager errors;
    info.err = jpeg_std_error(&errors.jumping.base);
    errors.jumping.base.error_exit = exitByJump;
    errors.jumping.base.output_message = ignoreMessage;
    errors.jumping.base.emit_message = countWarning;
    if (setjmp(errors.jumping.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    const bool gray = info.jpeg_color_space == JCS_GRAYSCALE;
    info.out_color_space = gray ? JCS_GRAYSCALE : JCS_EXT_RGBA;
    // Multiplied in 64 bits, since 65500 by 65500 is 4,290,250,000 and overflows a 32-bit int. The
    // test uses the header's sizes alone, before any pixel memory is allocated.
    const auto pixels = static_cast<std::int64_t>(info.image_width) * static_cast<std::int64_t>(info.image_height);
    if (info.image_width == 0 || info.image_height == 0 || pixels > maximumPixels) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    out->width = static_cast<int>(info.output_width);
    out->height = static_cast<int>(info.output_height);
    out->format = gray ? pdf::BitmapFormat::gray8 : pdf::BitmapFormat::rgba8;
    out->bytesPerRow = static_cast<std::size_t>(out->bytesPerPixel()) * info.output_width;
    bool allocated = true;
    // A failed allocation is caught here because an exception leaving this function would skip
    // jpeg_destroy_decompress and leak the decoder's memory.
    try {
        out->pixels.assign(out->bytesPerRow * info.output_height, 0);
    } catch (...) {
        allocated = false;
    }
    if (!allocated) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out->pixels.data() + static_cast<std::size_t>(info.output_scanline) * out->bytesPerRow;
        jpeg_read_scanlines(&info, &row, 1);
    }
    // Reads on to the end-of-image marker and may still warn, so the count is looked at only after
    // it.
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return errors.warnings == 0;
}

} // namespace

std::optional<pdf::Bitmap> decodeJPEG(const std::uint8_t* bytes, std::size_t size, std::int64_t maximumPixels) {
    if (!bytes || size == 0) return std::nullopt;
    pdf::Bitmap bitmap;
    if (!decompress(bytes, size, maximumPixels, &bitmap)) return std::nullopt;
    return bitmap;
}

std::optional<std::vector<std::uint8_t>> encodeJPEG(const pdf::Bitmap& bitmap, double compressionFactor) {
    if (bitmap.width <= 0 || bitmap.height <= 0) return std::nullopt;
    const std::size_t minimumRow = static_cast<std::size_t>(bitmap.bytesPerPixel()) * static_cast<std::size_t>(bitmap.width);
    // compress() reads rows without checking, so the stride must hold a full row and the pixels
    // must hold every row.
    if (bitmap.bytesPerRow < minimumRow || bitmap.pixels.size() < bitmap.bytesPerRow * static_cast<std::size_t>(bitmap.height))
        return std::nullopt;
    // Maps 0 to 1 onto libjpeg's 0 to 100, with values outside clamped: 0.856 gives 86, and 1.5
    // gives 100.
    const int quality = static_cast<int>(std::lround(std::clamp(compressionFactor, 0.0, 1.0) * 100));
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (!compress(bitmap, quality, &buffer, &size)) return std::nullopt;
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    // jpeg_mem_dest allocated the buffer with malloc, so it is released with free once its bytes
    // are copied.
    std::free(buffer);
    return bytes;
}

} // namespace tomelet::image
