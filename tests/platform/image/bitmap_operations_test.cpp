/*
 * Checks rectangle arithmetic, cropping, and JPEG encoding and decoding on small bitmaps built in
 * memory. Crops are compared with the source pixel by pixel, while JPEG colours get a tolerance
 * because the format is lossy. The encoder's output is first read back through libjpeg itself, so
 * its test doesn't lean on decodeJPEG, which has its own round trip.
 */
#include "platform/image/bitmap_operations.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>

namespace tomelet::image {
namespace {

// Each pixel holds x + 10 * y, so a shifted crop shows in the values. The sum has to fit a byte:
// the largest bitmap used here, 30 by 20, peaks at 29 + 190 = 219. Rows are packed without
// padding.
pdf::Bitmap grayBitmap(int width, int height) {
    pdf::Bitmap b;
    b.width = width;
    b.height = height;
    b.format = pdf::BitmapFormat::gray8;
    b.bytesPerRow = static_cast<std::size_t>(width);
    b.pixels.resize(b.bytesPerRow * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) b.pixels[static_cast<std::size_t>(y * width + x)] = static_cast<std::uint8_t>(x + 10 * y);
    return b;
}

struct Decoded {
    int width = 0;
    int height = 0;
    int components = 0;
    std::vector<std::uint8_t> pixels;
};

// Pass whole JPEGs only: the standard libjpeg error handler ends the process on a fatal error,
// which would take the other tests down with it.
Decoded decode(const std::vector<std::uint8_t>& jpeg) {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    // libjpeg reads from this buffer without copying it, so the bytes must outlive the
    // decompressor.
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    // The output size and component count are read after jpeg_start_decompress, which settles
    // them.
    Decoded d{static_cast<int>(info.output_width), static_cast<int>(info.output_height), info.output_components, {}};
    d.pixels.resize(static_cast<std::size_t>(d.width * d.height * d.components));
    while (info.output_scanline < info.output_height) {
        // jpeg_read_scanlines advances output_scanline, so the row pointer is worked out anew on
        // each pass.
        JSAMPROW row = d.pixels.data() + static_cast<std::size_t>(info.output_scanline) * d.width * d.components;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return d;
}

TEST(PixelRect, IntersectionAndWholePixels) {
    const PixelRect page{0, 0, 100, 50};
    // The overlap runs from 0 to 19.5 across and from 40.2 to 50 down. Rounding outwards, start
    // down and end up, gives 0 to 20 and 40 to 50.
    EXPECT_EQ((PixelRect{-10.5, 40.2, 30, 30}.intersection(page).integral()), (PixelRect{0, 40, 20, 10}));
    // Both edges are rounded, not the size: 10.2 to 13.3 becomes 10 to 14, and 5.7 to 6.3 becomes
    // 5 to 7, so a height of 0.6 covers two rows.
    EXPECT_EQ((PixelRect{10.2, 5.7, 3.1, 0.6}.integral()), (PixelRect{10, 5, 4, 2}));
    EXPECT_TRUE((PixelRect{200, 0, 10, 10}.intersection(page).isEmpty()));
    EXPECT_TRUE((PixelRect{5, 5, 0, 10}.integral().isEmpty()));
}

TEST(BitmapOperations, CropTakesWholePixelRectsInsideTheBitmap) {
    const pdf::Bitmap b = grayBitmap(20, 10);
    const auto cut = cropBitmap(b, {3, 2, 4, 5});
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->width, 4);
    EXPECT_EQ(cut->height, 5);
    // The crop starts at column 3, row 2, so its first pixel is 3 + 20 = 23 and its last, from
    // column 6, row 6, is 66.
    EXPECT_EQ(cut->row(0)[0], b.row(2)[3]);
    EXPECT_EQ(cut->row(4)[3], b.row(6)[6]);
    // A crop that doesn't fit is refused, not rounded or clipped: 3.5 is no whole pixel, 18 + 4
    // passes the width of 20, and a width of 0 holds nothing.
    EXPECT_FALSE(cropBitmap(b, {3.5, 2, 4, 5}));
    EXPECT_FALSE(cropBitmap(b, {18, 2, 4, 5}));
    EXPECT_FALSE(cropBitmap(b, {0, 0, 0, 5}));
}

TEST(BitmapOperations, JPEGKeepsSizeAndColourModel) {
    pdf::Bitmap rgba;
    rgba.width = 64;
    rgba.height = 48;
    rgba.format = pdf::BitmapFormat::rgba8;
    rgba.bytesPerRow = 64 * 4;
    rgba.pixels.assign(rgba.bytesPerRow * 48, 0);
    for (std::size_t i = 0; i < rgba.pixels.size(); i += 4) {
        rgba.pixels[i] = 200;     // red
        rgba.pixels[i + 3] = 255; // opaque
    }
    const auto colour = encodeJPEG(rgba, 0.88);
    ASSERT_TRUE(colour);
    const Decoded d = decode(*colour);
    EXPECT_EQ(d.width, 64);
    EXPECT_EQ(d.height, 48);
    // JPEG has no alpha channel, so four bytes a pixel become three components.
    EXPECT_EQ(d.components, 3);
    EXPECT_NEAR(d.pixels[0], 200, 3);
    EXPECT_NEAR(d.pixels[1], 0, 3);

    const auto gray = encodeJPEG(grayBitmap(30, 20), 0.88);
    ASSERT_TRUE(gray);
    EXPECT_EQ(decode(*gray).components, 1);

    EXPECT_FALSE(encodeJPEG(pdf::Bitmap{}, 0.88));
}

TEST(BitmapOperations, DecodeJPEGRoundTripsAndRefusesWhatIsNoWholeJPEG) {
    pdf::Bitmap rgba;
    rgba.width = 37;
    rgba.height = 23;
    rgba.format = pdf::BitmapFormat::rgba8;
    rgba.bytesPerRow = 37 * 4;
    rgba.pixels.assign(rgba.bytesPerRow * 23, 255);
    for (std::size_t i = 0; i < rgba.pixels.size(); i += 4) rgba.pixels[i + 1] = 40; // magenta-ish
    const auto colour = encodeJPEG(rgba, 0.9);
    ASSERT_TRUE(colour);
    const auto decoded = decodeJPEG(*colour);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 37);
    EXPECT_EQ(decoded->height, 23);
    EXPECT_EQ(decoded->format, pdf::BitmapFormat::rgba8);
    ASSERT_EQ(decoded->pixels.size(), decoded->bytesPerRow * 23);
    EXPECT_NEAR(decoded->pixels[1], 40, 6);
    // The alpha byte can't come from the JPEG; decoding fills it in as opaque.
    EXPECT_EQ(decoded->pixels[3], 255);

    const auto gray = decodeJPEG(*encodeJPEG(grayBitmap(30, 20), 0.9));
    ASSERT_TRUE(gray);
    EXPECT_EQ(gray->format, pdf::BitmapFormat::gray8);
    EXPECT_EQ((std::pair{gray->width, gray->height}), (std::pair{30, 20}));

    // Over the pixel cap, garbage, empty and truncated bytes give nothing.
    EXPECT_FALSE(decodeJPEG(*colour, 37 * 23 - 1));
    EXPECT_FALSE(decodeJPEG(std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'}));
    EXPECT_FALSE(decodeJPEG(std::vector<std::uint8_t>{}));
    // Half the bytes still hold a readable header. libjpeg itself only warns about missing data
    // and fills up the picture, so a decoder has to treat that as a failure to refuse it.
    EXPECT_FALSE(decodeJPEG(std::vector<std::uint8_t>(colour->begin(), colour->begin() + static_cast<long>(colour->size() / 2))));
    EXPECT_FALSE(decodeJPEG(std::vector<std::uint8_t>(colour->begin(), colour->begin() + 4)));
}

} // namespace
} // namespace tomelet::image
