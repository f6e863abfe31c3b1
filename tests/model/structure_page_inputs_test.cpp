#include "model/structure_page_inputs.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

std::vector<StructureOCRPage> book(std::int64_t count, std::map<std::int64_t, std::string> texts = {}) {
    std::vector<StructureOCRPage> pages;
    for (std::int64_t n = 1; n <= count; ++n) {
        auto found = texts.find(n);
        pages.push_back({n, found == texts.end() ? "" : found->second});
    }
    return pages;
}

std::vector<std::int64_t> numbers(const std::vector<StructureOCRPage>& pages) {
    std::vector<std::int64_t> out;
    for (const auto& p : pages) out.push_back(p.pageNumber);
    return out;
}

std::vector<std::int64_t> range(std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> out;
    for (auto n = from; n <= to; ++n) out.push_back(n);
    return out;
}

TEST(StructurePageInputsTest, CandidatePagesAreTheEdgesAndTheColophonLikePages) {
    EXPECT_EQ(numbers(StructureOCRPage::bibliographicCandidatePages(book(20), 20)), range(1, 20));
    auto expected = range(1, 12);
    expected.push_back(150);
    for (auto n : range(289, 300)) expected.push_back(n);
    EXPECT_EQ(numbers(StructureOCRPage::bibliographicCandidatePages(book(300, {{150, "奥付"}}), 300)), expected);
    EXPECT_EQ(numbers(StructureOCRPage::bibliographicCandidatePages(book(300), 300)).size(), 24u);
    std::map<std::int64_t, std::string> isbn;
    for (std::int64_t n = 200; n < 240; ++n) isbn[n] = "isbn";
    EXPECT_EQ(StructureOCRPage::bibliographicCandidatePages(book(500, isbn), 500).size(), 48u);
    EXPECT_EQ(bibliographicEvidenceScore("ISBN 978… ISBN 4-… 奥付"), 2700);
}

TEST(StructurePageInputsTest, PagesAndImagesRankByPriorityThenPage) {
    // Page 1 with no text outranks an inner colophon (2000 against 1400).
    EXPECT_TRUE(StructureOCRPage::priorityOrder({1, ""}, {50, "奥付"}, 100));
    // In a 10-page book every page after the first gets the back-page bonus.
    EXPECT_EQ(bibliographicPagePriority(1, "", 10), 2000);
    EXPECT_EQ(bibliographicPagePriority(2, "", 10), 500);
    EXPECT_FALSE(StructureOCRPage::priorityOrder({3, ""}, {2, ""}, 10));
    EXPECT_TRUE(StructureOCRPage::scoreOrder({9, "定価"}, {2, ""}));

    const auto pages = book(100, {{40, "奥付"}});
    const StructurePageImage inner{40, {}, 0}, boosted{41, {}, 1400}, plain{5, {}, 100}, lower{4, {}, 0};
    EXPECT_EQ(bibliographicImagePriority(inner, pages, 100), 1400);
    // Equal ranks: the lower page first.
    EXPECT_TRUE(StructurePageImage::priorityOrder(inner, boosted, pages, 100));
    EXPECT_FALSE(StructurePageImage::priorityOrder(boosted, inner, pages, 100));
    // An image's own priority outranks an otherwise equal lower page.
    EXPECT_TRUE(StructurePageImage::priorityOrder(plain, lower, pages, 100));
    // An image of a page without OCR ranks by its page alone.
    EXPECT_EQ(bibliographicImagePriority({1, {}, 7}, {}, 100), 2007);
}

} // namespace
} // namespace tomelet
