/*
 * Checks that inspector panels survive conversion to their raw string and back, and that each
 * search result source has its own Japanese label.
 */
#include "reader/reader_inspector_panel.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

TEST(ReaderInspectorPanelTest, RawValuesRoundTripAndUnknownNamesGiveNone) {
    for (auto panel : {ReaderInspectorPanel::searchResults, ReaderInspectorPanel::notebook,
                       ReaderInspectorPanel::displaySettings, ReaderInspectorPanel::pageGrid})
        EXPECT_EQ(readerInspectorPanelFromRawValue(rawValue(panel)), panel);
    EXPECT_EQ(rawValue(ReaderInspectorPanel::displaySettings), "displaySettings");
    // Matching is exact: a capital first letter or one trailing space is enough to give nullopt,
    // as are the empty string and an unrelated word.
    for (std::string_view raw : {"", "PageGrid", "pageGrid ", "inspector"})
        EXPECT_EQ(readerInspectorPanelFromRawValue(raw), std::nullopt) << raw;
}

TEST(ReaderInspectorPanelTest, SearchResultSourceLabels) {
    EXPECT_EQ(label(ReaderSearchResultSource::text), "文字");
    EXPECT_EQ(label(ReaderSearchResultSource::semantic), "意味");
    EXPECT_EQ(label(ReaderSearchResultSource::textBecauseSemanticUnavailable), "文字の一致");
}

} // namespace
} // namespace tomelet
