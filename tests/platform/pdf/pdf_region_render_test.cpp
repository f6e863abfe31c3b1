#include "platform/pdf/pdf_document.h"

#include "platform/core/worker_pool.h"
#include "tiny_pdf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace tomelet::pdf {
namespace {

// The pixels of `whole` at (x, y, width, height).
std::vector<std::uint8_t> cut(const Bitmap& whole, int x, int y, int width, int height) {
    std::vector<std::uint8_t> out;
    for (int row = y; row < y + height; ++row)
        out.insert(out.end(), whole.row(row) + 4 * x, whole.row(row) + 4 * (x + width));
    return out;
}

TEST(PdfRegionRenderTest, TilesMatchTheWholeDrawingAndAreCutToThePage) {
    // Diagonal stripes and a turned page, so any offset error shows.
    const std::string content = "0 0 0 rg 0 0 50 800 re f 1 0 0 rg 100 100 300 40 re f 0 0 1 rg 350 500 200 250 re f";
    auto doc = Document::openBytes(
        testing::tinyPdf({{"0 0 600 800", std::nullopt, 0, content}, {"0 0 600 800", std::nullopt, 90, content}}));
    for (int page : {0, 1}) {
        SCOPED_TRACE(page);
        const double scale = 1.5;
        auto whole = doc->renderPage(page, scale, BitmapFormat::rgba8, 10'000'000);
        ASSERT_TRUE(whole);
        struct Tile {
            int x, y, width, height;
        };
        for (const Tile& t : {Tile{0, 0, 512, 512}, Tile{512, 512, 512, 512}, Tile{300, 700, 200, 100}}) {
            auto tile = doc->renderRegion(page, scale, t.x, t.y, t.width, t.height, BitmapFormat::rgba8, 512 * 512);
            ASSERT_TRUE(tile);
            const int w = std::min(t.width, whole->width - t.x);
            const int h = std::min(t.height, whole->height - t.y);
            EXPECT_EQ(tile->width, w);
            EXPECT_EQ(tile->height, h);
            EXPECT_EQ(tile->pixels, cut(*whole, t.x, t.y, w, h)) << t.x << "," << t.y;
        }
        // Past the page, empty, or above the cap: nothing.
        EXPECT_FALSE(doc->renderRegion(page, scale, whole->width, 0, 10, 10, BitmapFormat::rgba8, 1'000'000));
        EXPECT_FALSE(doc->renderRegion(page, scale, 0, 0, 0, 10, BitmapFormat::rgba8, 1'000'000));
        EXPECT_FALSE(doc->renderRegion(page, scale, 0, 0, 512, 512, BitmapFormat::rgba8, 512 * 511));
        // A region reaching left of the page starts at its edge.
        auto edge = doc->renderRegion(page, scale, -20, -20, 60, 60, BitmapFormat::rgba8, 1'000'000);
        ASSERT_TRUE(edge);
        EXPECT_EQ(edge->width, 40);
        EXPECT_EQ(edge->pixels, cut(*whole, 0, 0, 40, 40));
    }
    EXPECT_FALSE(doc->renderRegion(0, std::numeric_limits<double>::quiet_NaN(), 0, 0, 10, 10, BitmapFormat::rgba8, 100));
    EXPECT_FALSE(doc->renderRegion(5, 1, 0, 0, 10, 10, BitmapFormat::rgba8, 100));
}

// The first pages of the process drawn and read on several threads at once,
// each from its own document, as the reader's tile workers do: poppler's
// process-wide colour profiles are filled in before any of them starts.
TEST(PdfRegionRenderTest, FirstPagesOfSeveralDocumentsDrawnAtOnce) {
    const std::string bytes = testing::tinyPdf({{"0 0 200 300", std::nullopt, 0, "0 0 1 rg 10 10 50 50 re f"}});
    std::vector<std::shared_ptr<Document>> documents;
    for (int i = 0; i < 8; ++i) documents.push_back(Document::openBytes(bytes));
    std::atomic<int> drawn{0};
    std::atomic<int> ready{0};
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.push_back(spawnThread([&, i] {
                const auto& doc = documents[std::size_t(i)];
                ++ready;
                while (ready.load() < 8) std::this_thread::yield();
                auto bitmap = i % 2 ? doc->renderRegion(0, 1.0, 0, 0, 100, 100, BitmapFormat::rgba8, 1'000'000)
                                    : doc->renderPage(0, 1.0, BitmapFormat::rgba8, 1'000'000);
                doc->pageText(0);
                if (bitmap && bitmap->width > 0) ++drawn;
            }));
        }
    }
    EXPECT_EQ(drawn.load(), 8);
}

} // namespace
} // namespace tomelet::pdf
