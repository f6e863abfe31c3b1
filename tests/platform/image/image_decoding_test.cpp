// Whole images told apart from anything else, and any image re-encoded as a
// JPEG of the same size.
#include "platform/image/bitmap_operations.h"
#include "platform/image/image_decoding.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace tomelet::image {
namespace {

// An 8×8 PNG (from tests/backend/cover_image_cache_test.cpp).
const std::string kPNG(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x08\x00\x00\x00\x08\x08\x02\x00\x00"
    "\x00\x4b\x6d\x29\xdc\x00\x00\x00\x14\x49\x44\x41\x54\x78\x9c\x63\x3c\x91\x62\xc4\x80\x0d\x30\x61\x15\x1d\xb4\x12"
    "\x00\x16\x61\x01\x6e\x20\x40\x7b\xda\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    77);

// Makes a flat mid-gray JPEG to use as input. An encoder failure comes back as an empty string, so
// callers assert that the result isn't empty before cutting or decoding it.
std::string grayJPEG(int width, int height) {
    pdf::Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    // One byte per pixel and no padding between rows, so the buffer is exactly width * height: 12
    // × 5 gives 60 bytes.
    bitmap.bytesPerRow = static_cast<std::size_t>(width);
    bitmap.pixels.assign(static_cast<std::size_t>(width * height), 128);
    const auto jpeg = encodeJPEG(bitmap, 0.9);
    return jpeg ? std::string(jpeg->begin(), jpeg->end()) : std::string();
}

TEST(ImageDecodingTest, WholeImagesDecodeAndComeBackAsJPEGOfTheSameSize) {
    const auto jpeg = grayJPEG(12, 5);
    ASSERT_FALSE(jpeg.empty());
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::pair<int, int>> size;  // none: refused
    };
    for (const auto& c : {Case{"png", kPNG, std::pair{8, 8}}, Case{"jpeg", jpeg, std::pair{12, 5}},
                          Case{"truncated png", kPNG.substr(0, 50), std::nullopt},
                          Case{"truncated jpeg", jpeg.substr(0, jpeg.size() / 2), std::nullopt},
                          Case{"text", "not an image at all", std::nullopt}, Case{"empty", "", std::nullopt}}) {
        EXPECT_EQ(isDecodableImage(c.bytes), c.size.has_value()) << c.name;
        const auto reencoded = reencodeAsJPEG(c.bytes);
        // Fatal on a mismatch, because the size comparison below dereferences c.size: past the
        // continue, both optionals are known to hold a value.
        ASSERT_EQ(reencoded.has_value(), c.size.has_value()) << c.name;
        if (!reencoded) continue;
        const auto decoded = decodeJPEG(*reencoded);
        ASSERT_TRUE(decoded) << c.name;
        EXPECT_EQ(std::pair(decoded->width, decoded->height), *c.size) << c.name;
    }
}

// A refusal says nothing on standard error, and decoding never changes the
// environment: it runs on a background thread while other threads read the
// environment (a setenv there once crashed a window's font lookup).
TEST(ImageDecodingTest, ADamagedImageIsRefusedQuietlyAndTheEnvironmentStaysAsItWas) {
    const char* before = std::getenv("VIPS_WARNING");
    // Copied into a string, since a later change to the environment could alter or invalidate what
    // getenv returned.
    const std::string quiet = before ? before : "(unset)";
    const auto jpeg = grayJPEG(64, 48);
    ASSERT_FALSE(jpeg.empty());
    const std::string cut = jpeg.substr(0, jpeg.size() * 2 / 3);
    std::FILE* captured = std::tmpfile();
    ASSERT_NE(captured, nullptr);
    std::fflush(stderr);
    // Keeps the real standard error so it can be put back. The swap is made on the descriptor, so
    // it also catches text a C library writes without going through C++ streams.
    const int saved = ::dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_GE(::dup2(::fileno(captured), STDERR_FILENO), 0);
    // Results are only stored here and checked once standard error is restored, so a failed
    // expectation can't add its own text to the capture.
    const bool decodable = isDecodableImage(cut);
    const bool reencoded = reencodeAsJPEG(cut).has_value();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    EXPECT_FALSE(decodable);
    EXPECT_FALSE(reencoded);
    std::string said(4096, '\0');
    // The duplicated descriptor shares its file offset with this stream, so after any write the
    // read would start at the end without this.
    std::rewind(captured);
    said.resize(std::fread(said.data(), 1, said.size(), captured));
    std::fclose(captured);
    EXPECT_EQ(said, "");
    const char* after = std::getenv("VIPS_WARNING");
    // "(unset)" stands in for null on both sides, so a variable added, removed or changed by the
    // decoding all show as a difference.
    EXPECT_EQ(after ? after : "(unset)", quiet);
    EXPECT_NE(before, nullptr) << "the image library is quieted before the first decode";
}

} // namespace
} // namespace tomelet::image
