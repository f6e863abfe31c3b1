/*
 * Checks how a scanned page with its OCR result is decoded, which text roles each search scope
 * lets through, and how routes into the reader compare. The page tests start from one valid JSON
 * page and change a single part of it. The scope test compares admits with a table of allowed
 * roles.
 */
#include "model/reader_page.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace tomelet {
namespace {

// Parses anew on each call, so a test may alter its copy freely.
json::Json page() {
    return json::Json::parse(R"({"id": 7, "bookId": "b1", "pageNumber": 3, "width": 1000, "height": 1400,
        "imageObject": "books/b1/pages/3.webp", "text": "本文", "ocr": {"lines": []}})");
}

TEST(ReaderPageTest, EngineIsOptionalOCRIsNot) {
    auto decoded = json::decode<ReaderPage>(page());
    EXPECT_FALSE(decoded.ocr.engine);
    EXPECT_EQ(decoded.toJSON(), page());

    auto nullEngine = page();
    nullEngine["ocr"]["engine"] = nullptr;
    // A null engine and a missing one decode to equal pages.
    EXPECT_EQ(json::decode<ReaderPage>(nullEngine), decoded);

    auto engine = page();
    engine["ocr"]["engine"] = "tesseract";
    EXPECT_EQ(json::decode<ReaderPage>(engine).toJSON(), engine);

    auto noOCR = page();
    noOCR.erase("ocr");
    EXPECT_THROW(json::decode<ReaderPage>(noOCR), json::DecodingError);
    auto list = json::Json::array({page(), page()});
    // Only the second page is damaged, yet decoding the list fails as a whole; pages are not
    // skipped one by one.
    list[1]["ocr"].erase("lines");
    EXPECT_THROW(json::decode<std::vector<ReaderPage>>(list), json::DecodingError);
}

TEST(SearchScopeTest, TextsLabelsAndAdmittedRoles) {
    EXPECT_EQ(json::fromRawValue<SearchScope>("excludingHeadersFooters"), SearchScope::excludingHeadersFooters);
    // Raw values are matched exactly, including case.
    EXPECT_EQ(json::fromRawValue<SearchScope>("Body"), std::nullopt);
    EXPECT_EQ(json::fromRawValue<SearchScope>("headers"), std::nullopt);
    EXPECT_EQ(label(SearchScope::excludingHeadersFooters), "ヘッダー・フッターを除外");
    EXPECT_EQ(label(ReaderSearchMode::semantic), "意味");
    EXPECT_EQ(json::allCases<SearchScope>().front(), SearchScope::all);

    using R = OCRRegionRole;
    struct Row {
        SearchScope scope;
        std::vector<R> admitted;
    };
    const Row rows[] = {
        {SearchScope::all, {R::body, R::header, R::footer, R::margin, R::unknown}},
        {SearchScope::body, {R::body}},
        {SearchScope::excludingHeadersFooters, {R::body, R::margin, R::unknown}},
        {SearchScope::header, {R::header}},
        {SearchScope::footer, {R::footer}},
    };
    for (const auto& row : rows) {
        // Walks all roles and not just the admitted ones, so a role let through by mistake fails
        // as well. A role newly added to the enum is expected to be refused until it is entered in
        // the rows.
        for (auto role : json::allCases<R>()) {
            bool expected = std::find(row.admitted.begin(), row.admitted.end(), role) != row.admitted.end();
            EXPECT_EQ(admits(row.scope, role), expected) << json::rawValue(row.scope) << " " << json::rawValue(role);
        }
    }
}

TEST(ReaderRouteTest, AbsentAndEmptyQueryDiffer) {
    ReaderRoute a{Book{}, 3, std::nullopt, SearchScope::all};
    ReaderRoute b{Book{}, 3, std::string(), SearchScope::all};
    EXPECT_NE(a, b);
    // The hash set must keep the absent and the empty query apart while merging the repeated
    // route.
    EXPECT_EQ(std::unordered_set<ReaderRoute>({a, b, a}).size(), 2u);
}

} // namespace
} // namespace tomelet
