#include "pagelayout/prefetched_page_layout_images.h"

#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/core/worker_pool.h"
#include "test_support.h"
#include "tiny_pdf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace tomelet::pagelayout {
namespace {

// The real renderer, with the pages it was asked for.
class WatchedRenderer final : public DoclingPageLayoutImageProviding {
public:
    explicit WatchedRenderer(const std::filesystem::path& pdf) : renderer_(pdf, 600) {}
    std::int64_t longEdge() const override { return renderer_.longEdge(); }
    std::vector<std::uint8_t> renderPageJPEG(std::int64_t page) override {
        {
            std::lock_guard lock(mutex_);
            asked_.insert(page);
        }
        return renderer_.renderPageJPEG(page);
    }
    std::set<std::int64_t> asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    DoclingPageLayoutImageRenderer& direct() { return renderer_; }

private:
    DoclingPageLayoutImageRenderer renderer_;
    std::mutex mutex_;
    std::set<std::int64_t> asked_;
};

std::filesystem::path pagesPDF(const testing::TemporaryDirectory& dir, int pages) {
    std::vector<testing::TinyPdfPage> list;
    for (int i = 0; i < pages; ++i)
        list.push_back({"0 0 595 842", {}, 0, "0 0 0 rg " + std::to_string(40 + 10 * i) + " 50 100 100 re f"});
    const auto pdf = dir.path() / "pages.pdf";
    files::writeFileAtomically(pdf, testing::tinyPdf(list));
    return pdf;
}

TEST(PrefetchedPageLayoutImagesTest, WorkersGetTheRenderersBytesWhoeverDrewThem) {
    testing::TemporaryDirectory dir;
    const auto pdf = pagesPDF(dir, 12);
    WatchedRenderer renderer(pdf);
    std::vector<std::int64_t> order;
    for (std::int64_t page = 1; page <= 12; ++page) order.push_back(page);
    // Page 5 has no lines: the run never asks for it.
    std::erase(order, 5);
    std::map<std::int64_t, std::vector<std::uint8_t>> got;
    {
        PrefetchedPageLayoutImages pictures(renderer, order, 4, 4);
        EXPECT_EQ(pictures.longEdge(), 600);
        // Two workers taking the pages in order, as the run hands them out.
        std::mutex mutex;
        std::size_t next = 0;
        inParts(2, 2, [&](std::size_t, std::size_t, std::size_t) {
            while (true) {
                std::int64_t page = 0;
                {
                    std::lock_guard lock(mutex);
                    if (next >= order.size()) return;
                    page = order[next++];
                }
                auto jpeg = pictures.renderPageJPEG(page);
                std::lock_guard lock(mutex);
                got[page] = std::move(jpeg);
            }
        });
        // A page outside the order is drawn when asked.
        got[5] = pictures.renderPageJPEG(5);
    }
    ASSERT_EQ(got.size(), 12u);
    for (const auto& [page, jpeg] : got) EXPECT_EQ(jpeg, renderer.direct().renderPageJPEG(page)) << page;
}

TEST(PrefetchedPageLayoutImagesTest, DrawsNoFurtherAheadThanAskedAndHandsOverFailures) {
    testing::TemporaryDirectory dir;
    const auto pdf = pagesPDF(dir, 12);
    WatchedRenderer renderer(pdf);
    // Page 40 is not in the file: its drawing fails, for the worker that asks for it.
    const std::vector<std::int64_t> order = {1, 2, 40, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    PrefetchedPageLayoutImages pictures(renderer, order, 3, 2);
    EXPECT_FALSE(pictures.renderPageJPEG(1).empty());
    // Asked for the first page only: at most the two after it were started.
    // (The threads may not have started them yet; none goes further.)
    const auto started = renderer.asked();
    EXPECT_TRUE(std::all_of(started.begin(), started.end(), [](std::int64_t page) { return page <= 2 || page == 40; }));
    EXPECT_FALSE(pictures.renderPageJPEG(2).empty());
    try {
        pictures.renderPageJPEG(40);
        ADD_FAILURE() << "page 40 drawn";
    } catch (const TomeletError& error) {
        EXPECT_EQ(error.errorCase(), TomeletError::Case::renderFailed);
    }
    EXPECT_FALSE(pictures.renderPageJPEG(3).empty());
}

} // namespace
} // namespace tomelet::pagelayout
