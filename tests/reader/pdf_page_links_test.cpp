// The links of a PDF's pages as the page sources report them: their areas
// in page space (a turned page whose crop box is smaller than its media box
// included) and where they lead, read from the file itself.
#include "page_view_fixtures.h"
#include "reader/reader_pdf_document_page_source.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

// One link as a page source should report it: zero-based page, bounds in page space with the
// origin at the lower left, and either a URL or a destination. An empty coordinate inside the
// destination means the link names a page without that position.
struct ExpectedLink {
    int page;
    PdfRect bounds;
    std::string action;
    std::optional<std::string> url;
    std::optional<PdfDestination> destination;
};

// What make-links.py drew.
const std::vector<ExpectedLink>& linksOfTheFixture() {
    // The javascript: and file: targets are expected back word for word as URI actions: a page
    // source reports where a link leads and leaves it to its caller what to do with that. The
    // origins on a page lie further apart than the matching tolerance used below, so one reported
    // link cannot stand for two entries.
    static const std::vector<ExpectedLink> links{
        {0, {72, 680, 200, 30}, "GoTo", std::nullopt, PdfDestination{2, 72.0, 500.0}},
        {0, {72, 630, 200, 30}, "GoTo", std::nullopt, PdfDestination{1, 100.0, 400.0}},
        {0, {256, 560, 100, 30}, "URI", "https://example.org/", std::nullopt},
        {0, {72, 500, 200, 30}, "URI", "javascript:app.alert(1)", std::nullopt},
        {0, {72, 450, 200, 30}, "URI", "file:///etc/passwd", std::nullopt},
        {0, {30, 300, 62, 40}, "GoTo", std::nullopt, PdfDestination{2, std::nullopt, std::nullopt}},
        {3, {100, 200, 200, 50}, "GoTo", std::nullopt, PdfDestination{0, std::nullopt, std::nullopt}},
    };
    return links;
}

// Keeps the source's order and drops annotations of other types, so counts and matches below
// concern links alone.
std::vector<PdfAnnotationInfo> linksOn(const PdfPageSource& source, int page) {
    std::vector<PdfAnnotationInfo> links;
    for (auto& a : source.annotations(page))
        if (a.type == kPdfLinkAnnotationType) links.push_back(a);
    return links;
}

TEST(PdfPageLinks, BothPageSourcesReportEachLinkWhereItWasDrawnAndWhereItLeads) {
    const auto path = testing::readerFixture("fixtures/links.pdf");
    const PdfDocumentPageSource poppler(pdf::Document::open(path));
    const ReaderPDFDocumentPageSource reader(ReaderPDFDocument::open(path));
    // Both sources go through the same checks against one table, so they must agree on geometry,
    // action names and destinations.
    for (const PdfPageSource* source : {static_cast<const PdfPageSource*>(&poppler),
                                        static_cast<const PdfPageSource*>(&reader)}) {
        std::map<int, std::vector<PdfAnnotationInfo>> byPage;
        for (int page = 0; page < source->pageCount(); ++page) byPage[page] = linksOn(*source, page);
        std::size_t count = 0;
        for (auto& [page, links] : byPage) count += links.size();
        // Together with the search below this makes the match one to one: an extra link breaks the
        // count, a missing one breaks the search.
        EXPECT_EQ(count, linksOfTheFixture().size());
        for (const auto& expected : linksOfTheFixture()) {
            const auto& links = byPage[expected.page];
            auto found = std::find_if(links.begin(), links.end(), [&](const PdfAnnotationInfo& a) {
                // Matched by origin rather than by position in the list, so the order in which a
                // source reports its links does not matter. Half a point absorbs rounding in the
                // conversion to page space.
                return std::abs(a.bounds.x - expected.bounds.x) <= 0.5 && std::abs(a.bounds.y - expected.bounds.y) <= 0.5;
            });
            // Must be fatal, since the lines after it dereference the iterator.
            ASSERT_NE(found, links.end()) << "page " << expected.page << " at " << expected.bounds.x << ", "
                                          << expected.bounds.y;
            EXPECT_NEAR(found->bounds.width, expected.bounds.width, 0.5);
            EXPECT_NEAR(found->bounds.height, expected.bounds.height, 0.5);
            EXPECT_EQ(found->action, expected.action);
            EXPECT_EQ(found->url, expected.url);
            EXPECT_TRUE(found->hasAction);
            // Presence is compared first; the fields are read when both sides have a destination,
            // so a mismatch fails here without touching an empty optional.
            EXPECT_EQ(found->destination.has_value(), expected.destination.has_value());
            if (found->destination && expected.destination) {
                EXPECT_EQ(found->destination->pageIndex, expected.destination->pageIndex);
                EXPECT_EQ(found->destination->x, expected.destination->x);
                EXPECT_EQ(found->destination->y, expected.destination->y);
            }
        }
        // A page without links has none; a page past the end neither.
        EXPECT_TRUE(byPage[4].empty());
        EXPECT_TRUE(source->annotations(99).empty());
    }
}

TEST(PdfPageLinks, TheCitationsOfAPaperPageAreItsGoToLinks) {
    const ReaderPDFDocumentPageSource reader(
        ReaderPDFDocument::open(testing::readerFixture("docling/2305.03393v1-pg9.pdf")));
    const auto links = linksOn(reader, 0);
    ASSERT_EQ(links.size(), 4u);
    for (const auto& link : links) {
        EXPECT_EQ(link.action, "GoTo");
        ASSERT_TRUE(link.destination);
        // The document is read as a single page, so its citations lead back to page 0; the width
        // range below fits short citation marks rather than whole lines.
        EXPECT_EQ(link.destination->pageIndex, 0);
        EXPECT_GT(link.bounds.width, 5);
        EXPECT_LT(link.bounds.width, 15);
    }
}

} // namespace
} // namespace tomelet
