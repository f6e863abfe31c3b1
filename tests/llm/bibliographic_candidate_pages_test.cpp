/*
 * Checks how pages likely to carry a book's publication data are picked from its OCR text. Small
 * helpers build books of filler text with keywords on chosen pages and write the expected page
 * numbers as ranges. The first test covers the final choice under a limit, the second the keyword
 * scores, the wider candidate list and the ordering beneath it.
 */
#include "llm/bibliographic_candidate_pages.h"

#include "model/json_codec.h"

#include <gtest/gtest.h>

#include <numeric>

namespace tomelet::llm {
namespace {

// Pages not named in `texts` get filler without a keyword, so position alone ranks them.
std::vector<StructureOCRPage> book(int pageCount, std::map<int, std::string> texts = {}) {
    std::vector<StructureOCRPage> pages;
    for (int n = 1; n <= pageCount; ++n) {
        auto it = texts.find(n);
        pages.push_back({n, it == texts.end() ? "本文 page " + std::to_string(n) : it->second});
    }
    return pages;
}

// Both ends are included: range(189, 200) gives 12 numbers. `to` must not be below `from` - 1, or
// the unsigned size would wrap.
std::vector<std::int64_t> range(int from, int to) {
    std::vector<std::int64_t> out(static_cast<std::size_t>(to - from + 1));
    std::iota(out.begin(), out.end(), from);
    return out;
}

// Appends without sorting. The results are compared in order, so the parts must be given in
// ascending page order.
std::vector<std::int64_t> join(std::vector<std::int64_t> a, const std::vector<std::int64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(BibliographicCandidatePagesTest, ChoosesTheListedPages) {
    struct Case {
        const char* name;
        std::vector<StructureOCRPage> pages;
        int pageCount;
        int limit;
        std::vector<std::int64_t> expected;
    };
    auto reversed = book(200, {{100, "ISBN 978-4-00-000000-0"}});
    std::reverse(reversed.begin(), reversed.end());
    auto withoutPage1 = book(10);
    withoutPage1.erase(withoutPage1.begin());
    std::vector<Case> cases{
        {"no keyword", book(200), 200, 16, join({1, 2, 3, 4}, range(189, 200))},
        {"ISBN in capitals mid-book", book(200, {{100, "ISBN 978-4-00-000000-0"}}), 200, 16,
         join({1, 2, 3, 100}, range(189, 200))},
        {"input order does not matter", reversed, 200, 16, join({1, 2, 3, 100}, range(189, 200))},
        {"定価 ties with the back pages and wins by number", book(200, {{5, "定価 1200円"}}), 200, 16,
         join({1, 2, 3, 5}, range(189, 200))},
        {"20 pages", book(20), 20, 16, join({1, 2, 3, 4}, range(9, 20))},
        {"10 pages", book(10), 10, 16, range(1, 10)},
        {"a page without OCR is never chosen", withoutPage1, 10, 16, range(2, 10)},
        {"limit 0", book(10), 10, 0, {}},
        {"no pages", {}, 10, 16, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bibliographicImagePageNumbers(c.pages, c.pageCount, c.limit), c.expected) << c.name;
    }
}

TEST(BibliographicCandidatePagesTest, ScoresAndCandidates) {
    // Case is ignored and a repeated keyword counts once; different keywords, as in the next line,
    // add up.
    EXPECT_EQ(bibliographicEvidenceScore("IsBn isbn ISBN"), 1300);
    EXPECT_EQ(bibliographicEvidenceScore("発行所と発行日"), 2100);
    EXPECT_EQ(bibliographicEvidenceScore("Cコード 0095"), 500);
    EXPECT_EQ(bibliographicEvidenceScore("奥付 isbn 発行所 発行者 発行日 初版 著者 編者 出版社 copyright 定価 cコード"),
              10800);
    EXPECT_EQ(bibliographicEvidenceScore(""), 0);

    // 40 middle pages mention isbn; two of them score higher: 24 edge pages
    // plus the 24 best others, best first, lower page first on ties.
    std::map<int, std::string> texts;
    for (int n = 100; n < 140; ++n) texts[n] = "isbn";
    texts[139] = "奥付 isbn";
    texts[138] = "copyright isbn";
    auto candidates = StructureOCRPage::bibliographicCandidatePages(book(500, texts), 500);
    std::vector<std::int64_t> numbers;
    for (const auto& p : candidates) numbers.push_back(p.pageNumber);
    // 12 front and 12 back pages, then 138 and 139 for their higher scores and 22 of the plain
    // isbn pages, 100 to 121: 48 in all, returned in page order.
    EXPECT_EQ(numbers, join(join(range(1, 12), range(100, 121)), join({138, 139}, range(489, 500))));

    // A colophon among the back pages is held once.
    candidates = StructureOCRPage::bibliographicCandidatePages(book(300, {{296, "奥付"}, {150, "ISBN"}}), 300);
    // Pages 1 to 12 and 289 to 300 make 24, and page 150 is the 25th. Page 296 is already among
    // the back pages, and pages without a keyword don't fill the free places.
    EXPECT_EQ(candidates.size(), 25u);

    EXPECT_TRUE(StructureOCRPage::priorityOrder({1, ""}, {50, "奥付"}, 100));
    EXPECT_TRUE(StructureOCRPage::priorityOrder({3, "定価"}, {95, ""}, 100));
    // The same pair as above, swapped: the tie must be settled in one direction only, as sorting
    // requires.
    EXPECT_FALSE(StructureOCRPage::priorityOrder({95, ""}, {3, "定価"}, 100));

    auto page = json::decode<StructureOCRPage>(json::parse(R"({"pageNumber": 3, "text": "x"})"));
    EXPECT_EQ(page, (StructureOCRPage{3, "x"}));
    EXPECT_EQ(json::encode(page), json::parse(R"({"pageNumber": 3, "text": "x"})"));
    // A missing text is an error and isn't read as an empty page.
    EXPECT_THROW(json::decode<StructureOCRPage>(json::parse(R"({"pageNumber": 3})")), json::DecodingError);
}

} // namespace
} // namespace tomelet::llm
