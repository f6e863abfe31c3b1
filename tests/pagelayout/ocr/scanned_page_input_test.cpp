// Page inputs built from what the pipeline really has: the document script's
// DoclingDocument of a fixture PDF and the OCR pages of the page analysis.
#include "pagelayout/docling_page_layout_input_builder.h"

#include "local/local_page_analysis_worker.h"
#include "local/local_pdf_page_image_source.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "platform/process/subprocess.h"

#include "test_support.h"

#include <gtest/gtest.h>

namespace tomelet::pagelayout {
namespace {

// What one fixture gives the tests: the converter's JSON as raw text, and the OCR results in the
// order the image source delivers the pages. A page that did not render is left out, so pages can
// be shorter than the PDF.
struct AnalysedBook {
    std::string document;
    std::vector<AppleOCRPage> pages;
};

// Runs the converter script and then the page analysis on the same PDF. Failures are recorded with
// EXPECT and ADD_FAILURE, since gtest's ASSERT macros can't be used in a function that returns a
// value; the function therefore goes on after a failed conversion.
AnalysedBook analyse(const std::string& fixture) {
    testing::TemporaryDirectory dir;
    const auto pdf = testing::testDataPath("fixtures/" + fixture);
    process::Options options;
    options.arguments = {"/usr/bin/python3", testing::testDataPath("../../resources/local.py").string(), "convert",
                         "--input", pdf.string(), "--output", (dir / "base.json").string(),
                         "--metadata", (dir / "metadata.json").string(), "--title=" + fixture};
    const auto converted = process::run(options);
    EXPECT_TRUE(converted.status.success()) << converted.standardError;

    AnalysedBook book{files::readFile(dir / "base.json"), {}};
    LocalPDFPageImageSource source(pdf);
    LocalPageAnalysisWorker worker;
    // An empty outcome ends the loop. A page that failed is still an outcome, only of another
    // alternative, so it is reported and the pages after it are still analysed.
    while (auto outcome = source.nextPage()) {
        if (!std::holds_alternative<LocalRenderedPage>(*outcome)) {
            ADD_FAILURE() << "a page did not render";
            continue;
        }
        const auto& page = std::get<LocalRenderedPage>(*outcome);
        book.pages.push_back(worker.analyze(page.pageNumber, page.image, false, dir.path()).appleOCRPage);
    }
    return book;
}

// Every non-blank OCR line appears once, in OCR order, under its index; each
// piece of a split line is the part of the line's text its offsets name.
void expectEveryLineOnce(const DoclingPageLayoutInputBuilder& builder, const AppleOCRPage& page) {
    auto input = builder.input(page.pageNumber);
    // Checks both directions: a page with text must have an input, and one without must have none.
    // The return below is therefore reached only for pages without text.
    ASSERT_EQ(input.has_value(), DoclingPageLayoutInputBuilder::hasText(page));
    if (!input) return;
    std::size_t next = 0;
    // Two counters run here, because blank lines are dropped from the input but keep their index.
    // OCR lines "a", "", "b" give two input lines with the ids L0 and L2.
    for (std::size_t i = 0; i < page.lines.size(); ++i) {
        if (text::isBlank(page.lines[i].text)) continue;
        ASSERT_LT(next, input->lines.size());
        const auto& line = input->lines[next++];
        EXPECT_EQ(line.id, "L" + std::to_string(i));
        EXPECT_EQ(line.text, page.lines[i].text);
        if (!line.segments) continue;
        // A line that wasn't split has no segments at all, so a list that is present must hold at
        // least two pieces.
        EXPECT_GE(line.segments->size(), 2u);
        // Offsets count Unicode scalars, not UTF-8 bytes. In "日本語" the range 1 to 2 is "本", while
        // byte 1 would fall inside the first character.
        const auto scalars = text::toUTF32(line.text);
        for (std::size_t k = 0; k < line.segments->size(); ++k) {
            const auto& segment = (*line.segments)[k];
            EXPECT_EQ(segment.id, line.id + "." + std::to_string(k));
            // The end is exclusive, so it may equal the size. It is checked first because substr
            // would silently shorten a range that runs past the text.
            ASSERT_LE(segment.end, static_cast<std::int64_t>(scalars.size()));
            EXPECT_EQ(segment.text, text::fromUTF32(std::u32string_view(scalars).substr(segment.start, segment.end - segment.start)));
        }
    }
    // Catches input lines left over that match no OCR line.
    EXPECT_EQ(next, input->lines.size());
}

TEST(ScannedPageInputTest, EveryOCRLineOfTheScannedFixturesAppearsOnceWithItsIndex) {
    for (const char* fixture : {"scanned-horizontal-ja.pdf", "scanned-vertical-ja.pdf"}) {
        SCOPED_TRACE(fixture);
        const auto book = analyse(fixture);
        ASSERT_FALSE(book.pages.empty());
        DoclingPageLayoutInputBuilder builder(book.document, book.pages);
        EXPECT_EQ(builder.pagesWithText().size() + builder.pagesWithoutText().size(), book.pages.size());
        std::size_t lines = 0;
        for (const auto& page : book.pages) {
            // A failed ASSERT in the helper leaves only the helper, so the remaining pages are
            // still checked.
            expectEveryLineOnce(builder, page);
            if (auto input = builder.input(page.pageNumber)) lines += input->lines.size();
        }
        // The helper accepts pages without text, so OCR that read nothing at all would pass
        // without this count.
        EXPECT_GT(lines, 5u);
    }
}

TEST(ScannedPageInputTest, TheTextBookTablePageGivesTheTableAndSplitsItsRows) {
    const auto book = analyse("text-book-ja.pdf");
    DoclingPageLayoutInputBuilder builder(book.document, book.pages);
    std::size_t tables = 0, splitLines = 0;
    for (const auto& page : book.pages) {
        expectEveryLineOnce(builder, page);
        auto input = builder.input(page.pageNumber);
        if (!input) continue;
        for (const auto& element : input->doclingElements) {
            if (!element.ref.starts_with("#/tables/")) continue;
            ++tables;
            ASSERT_TRUE(element.rect);
            ASSERT_TRUE(element.tableRows);
            EXPECT_FALSE(element.tableRows->empty());
        }
        for (const auto& line : input->lines) splitLines += line.segments.has_value();
    }
    EXPECT_EQ(tables, 1u);
    EXPECT_FALSE(builder.doclingHeadingElements(1).empty());
    EXPECT_GT(splitLines, 0u);
}

} // namespace
} // namespace tomelet::pagelayout
