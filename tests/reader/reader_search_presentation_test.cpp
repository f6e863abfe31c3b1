// The reader window's search and page-grid texts and rules, without a window.
#include "reader/reader_page_grid_rules.h"
#include "reader/reader_search_presentation.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

// Checks the text and rule functions behind the reader's search bar, side panels and page grid by
// calling them with fixed values and comparing exact strings, flags and numbers. The tests share
// no state, so each can be read alone. The helper builds a hit with one fragment per given page,
// all with the same text, so two pages stand for a match over a page break.
NativeSearchHit hitOn(std::vector<std::int64_t> pages, std::string text) {
    NativeSearchHit hit;
    hit.id = "h";
    for (auto page : pages) hit.fragments.push_back(NativeSearchPageFragment{page, text, {}});
    return hit;
}

TEST(ReaderSearchPresentationTest, CountAndHitLineReadAsTheBarShowsThem) {
    // The index counts from zero and the text from one, so index 2 of 12 reads 3 / 12.
    EXPECT_EQ(readerSearchResultCountText("光", ReaderSearchResultSource::text, SearchScope::all, 2, 12),
              "「光」・文字・すべて: 3 / 12件");
    EXPECT_EQ(readerSearchResultCountText("<b>x</b>", ReaderSearchResultSource::textBecauseSemanticUnavailable,
                                          SearchScope::body, 0, 1),
              "「<b>x</b>」・文字の一致・本文のみ: 1 / 1件");
    EXPECT_EQ(readerSearchHitLine(hitOn({12}, "光る川")), "12ページ · 光る川");
    // A hit over a page break names both pages with an en dash.
    EXPECT_EQ(readerSearchHitLine(hitOn({12, 13}, "光")).rfind("12–13ページ · ", 0), 0u);
}

TEST(ReaderSearchPresentationTest, SearchButtonInspectorAndToggleRules) {
    struct RunCase {
        const char* query;
        bool document;
        bool runs;
    };
    // A query of spaces, line breaks or tabs counts as empty, and a real query still needs a
    // document.
    for (const auto& c : std::vector<RunCase>{{"光", true, true}, {"   ", true, false}, {"\n\t", true, false},
                                              {"", true, false}, {"光", false, false}}) {
        EXPECT_EQ(readerSearchCanRun(c.query, c.document), c.runs) << "'" << c.query << "' " << c.document;
    }
    using P = ReaderInspectorPanel;
    EXPECT_FALSE(readerInspectorPresented(std::nullopt, true));
    // Only the results panel depends on the second argument; the loop below presents the other
    // three without it.
    EXPECT_FALSE(readerInspectorPresented(P::searchResults, false));
    EXPECT_TRUE(readerInspectorPresented(P::searchResults, true));
    for (auto panel : {P::notebook, P::displaySettings, P::pageGrid}) {
        EXPECT_TRUE(readerInspectorPresented(panel, false));
        EXPECT_EQ(readerToggledSearchResultsPanel(panel), P::searchResults);
    }
    EXPECT_EQ(readerToggledSearchResultsPanel(std::nullopt), P::searchResults);
    EXPECT_EQ(readerToggledSearchResultsPanel(P::searchResults), std::nullopt);

    ReaderSearchStatusLine line;
    EXPECT_FALSE(line.showsSemanticUnavailable());
    line.mode = ReaderSearchMode::semantic;
    line.semanticIndexMissing = true;
    EXPECT_TRUE(line.showsSemanticUnavailable()) << "whatever the source";
    // Mode and flag are set back first, so that the source alone has to raise the notice.
    line.mode = ReaderSearchMode::exact;
    line.semanticIndexMissing = false;
    line.source = ReaderSearchResultSource::textBecauseSemanticUnavailable;
    EXPECT_TRUE(line.showsSemanticUnavailable());
    EXPECT_EQ(ReaderSearchStatusLine{}.explanationText().rfind("文字：", 0), 0u);
}

TEST(ReaderPageGridRulesTest, ColumnsSectionTextsAndCellLabels) {
    struct ColumnCase {
        double width;
        double itemWidth;
        std::int64_t columns;
    };
    // Cells do not get the whole width: three of 92 take 276 of 320, yet only two columns fit.
    // Zero and negative widths still give one column, never none.
    for (const auto& c : std::vector<ColumnCase>{
             {320, 92, 2}, {440, 92, 4}, {260, 92, 2}, {0, 92, 1}, {100, 92, 1}, {-50, 92, 1}, {440, 184, 2}, {300, 184, 1}}) {
        EXPECT_EQ(readerPageGridColumns(c.width, c.itemWidth), c.columns) << c.width << " / " << c.itemWidth;
    }
    EXPECT_EQ(readerPageGridSectionTitle({std::nullopt, 1, 4}), "はじめ");
    EXPECT_EQ(readerPageGridSectionTitle({"第一章", 5, 9}), "第一章");
    EXPECT_EQ(readerPageGridSectionRange({"第一章", 5, 5}), "5ページ");
    EXPECT_EQ(readerPageGridSectionRange({"第一章", 5, 9}), "5〜9ページ");

    EXPECT_EQ(readerPageGridCellLabel("12ページ", {true, false, false}), "12ページ, 今のページ");
    EXPECT_EQ(readerPageGridCellLabel("3ページ", {false, true, true}), "3ページ, ブックマークあり, ハイライトあり");
    EXPECT_EQ(readerPageGridCellLabel("3ページ", {}), "3ページ");
    // The current page has no hint, since there is nowhere to move to.
    EXPECT_EQ(readerPageGridCellHint({true, false, false}), "");
    EXPECT_EQ(readerPageGridCellHint({}), "このページへ移動します");
    // With a null document no page can be measured, so the fixed ratio comes back.
    EXPECT_DOUBLE_EQ(readerPageThumbnailAspectRatio(nullptr, 1, 10, ReaderDisplayMode::single), 1.414);
}

} // namespace
} // namespace tomelet
