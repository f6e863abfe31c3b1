// Structure and bibliographic analysis of a whole fixture book as the
// pipeline runs them: the document script's DoclingDocument and the page
// analysis' OCR of its pages, a page-layout run, then the evidence, the
// structure request and the bibliographic request, all answered by the
// development model as the selected Ollama model.
#include "analysis/automatic_book_metadata_update.h"
#include "analysis/bibliographic_metadata_analyzer.h"
#include "analysis/book_structure_analyzer.h"
#include "analysis/book_structure_evidence.h"
#include "analysis/book_structure_prompt.h"
#include "analysis/section_levels.h"
#include "local/local_page_analysis_worker.h"
#include "local/local_pdf_page_image_source.h"
#include "pagelayout/docling_page_layout_analyzer.h"
#include "platform/core/files.h"
#include "platform/crypto/digest.h"
#include "platform/process/subprocess.h"

#include "dev_model_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace tomelet::analysis {
namespace {

class DevModelStructureRunTest : public testing::DevModelTest {};

TEST_F(DevModelStructureRunTest, TheTextBookGetsItsChaptersAndItsTitlePage) {
    testing::TemporaryDirectory dir;
    std::filesystem::create_directories(dir / "tmp");
    testing::ScopedEnvironment tmp("TMPDIR", (dir / "tmp").string());
    const auto pdf = testing::testDataPath("fixtures/text-book-ja.pdf");
    process::Options options;
    options.arguments = {"/usr/bin/python3", testing::testDataPath("../../resources/local.py").string(), "convert",
                         "--input", pdf.string(), "--output", (dir / "base.json").string(),
                         "--metadata", (dir / "metadata.json").string(), "--title=text-book-ja"};
    const auto converted = process::run(options);
    ASSERT_TRUE(converted.status.success()) << converted.standardError;
    const auto document = files::readFile(dir / "base.json");

    std::vector<AppleOCRPage> pages;
    std::vector<StructureOCRPage> structurePages;
    std::vector<StructurePageImage> images;
    LocalPDFPageImageSource source(pdf);
    LocalPageAnalysisWorker worker;
    while (auto outcome = source.nextPage()) {
        ASSERT_TRUE(std::holds_alternative<LocalRenderedPage>(*outcome));
        const auto& page = std::get<LocalRenderedPage>(*outcome);
        auto result = worker.analyze(page.pageNumber, page.image, false, dir.path());
        pages.push_back(result.appleOCRPage);
        structurePages.push_back(result.structurePage);
        if (result.structureImage) images.push_back(*result.structureImage);
    }
    const auto pageCount = static_cast<std::int64_t>(pages.size());
    ASSERT_EQ(pageCount, 8);

    pagelayout::DoclingPageLayoutInputBuilder builder(document, pages);
    pagelayout::DoclingPageLayoutImageRenderer renderer(pdf, pagelayout::DoclingPageLayoutImageRenderer::kDefaultLongEdge);
    pagelayout::DoclingPageLayoutCache cache(dir / "PageLayouts");
    pagelayout::DoclingPageLayoutAnalyzer layoutAnalyzer;
    layoutAnalyzer.maximumConcurrency = 3;
    layoutAnalyzer.completion = std::make_shared<pagelayout::SelectedProviderPageLayoutCompletion>();
    layoutAnalyzer.cache = &cache;
    TomeletActivityLog activityLog(dir / "events.ndjson");
    layoutAnalyzer.activityLog = &activityLog;
    const auto run = layoutAnalyzer.analyzePages(
        {"text-book", "川のある風景", &builder, crypto::sha256Hex(document), &renderer, std::nullopt},
        [](std::int64_t, std::int64_t, const std::string&) {});
    ASSERT_TRUE(run.failures.empty());

    const auto evidence = BookStructureEvidence::collect(
        "川のある風景", pageCount, pages, run.layouts,
        BookStructurePrompt::maximumInputCharacters(Environment::empty()), &builder);
    // The contents page carries the marker; every chapter heading is found.
    ASSERT_FALSE(evidence.tableOfContents.empty());
    EXPECT_EQ(evidence.tableOfContents.front().page, 2);
    EXPECT_NE(evidence.tableOfContents.front().text.find("目次"), std::string::npos);
    // The contents lines read as headings too; the body pages hold one
    // chapter heading each.
    std::vector<std::int64_t> chapterPages;
    for (const auto& heading : evidence.headings) {
        if (heading.page > 2 && heading.text.find("章") != std::string::npos) chapterPages.push_back(heading.page);
    }
    EXPECT_EQ(chapterPages, (std::vector<std::int64_t>{3, 5, 7}));

    BookStructureAnalyzer structureAnalyzer(std::make_shared<SelectedProviderBookStructureCompletion>());
    const auto structure = structureAnalyzer.analyze(evidence);
    EXPECT_EQ(structure.model, testing::DevModelProcess::kModel);
    // The chapters alone, each at its heading's body page: neither the title
    // page nor the contents entries are sections.
    std::vector<std::string> chapters;
    std::vector<std::int64_t> starts;
    for (const auto& section : structure.sections) {
        chapters.push_back(section.title);
        starts.push_back(section.startPage);
        EXPECT_EQ(section.level, 1) << section.title;
        EXPECT_LE(section.startPage, section.endPage);
        EXPECT_LE(section.endPage, pageCount);
    }
    EXPECT_EQ(starts, (std::vector<std::int64_t>{3, 5, 7}));
    ASSERT_EQ(chapters.size(), 3u);
    EXPECT_NE(chapters[0].find("川の成り立ち"), std::string::npos);
    EXPECT_NE(chapters[2].find("川と町の暮らし"), std::string::npos);

    // Every matched section header now carries the book-wide level.
    const auto leveled = applyingSectionLevels(run, structure, pages);
    for (const auto& layout : leveled.layouts) {
        for (const auto& block : layout.blocks) {
            if (block.label == "section_header") {
                EXPECT_EQ(block.level, 1) << layout.page;
            }
        }
    }

    BookBibliographicMetadataAnalyzer bibliography;
    const auto metadata = bibliography.analyze("text-book-ja", pageCount, structurePages, images, {});
    // The title page's first line is the title; the provisional one goes.
    EXPECT_EQ(metadata.title, "川のある風景");
    EXPECT_EQ(metadata.language, "ja");
    ASSERT_FALSE(metadata.evidence.empty());
    EXPECT_EQ(metadata.evidence.front().pageNumber, 1);
    Book book;
    book.title = "text-book-ja";
    book.language = "ja";
    AutomaticBookMetadataUpdate update(metadata, book);
    EXPECT_EQ(update.update.title, "川のある風景");
    EXPECT_FALSE(update.update.language);

    std::vector<std::string> rules;
    for (const auto& entry : model().log()) {
        if (entry["path"] == "/api/chat") rules.push_back(entry["rule"]);
    }
    ASSERT_GE(rules.size(), 2u);
    EXPECT_EQ(rules[rules.size() - 2], "structure");
    EXPECT_EQ(rules.back(), "bibliography");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
}

} // namespace
} // namespace tomelet::analysis
