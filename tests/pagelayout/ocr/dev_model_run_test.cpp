// A whole page-layout run as the pipeline makes it: the document script's
// DoclingDocument and the page analysis' OCR of a fixture book, the page
// pictures of its PDF, and the development model as the selected Ollama model.
#include "pagelayout/docling_page_layout_analyzer.h"

#include "local/local_page_analysis_worker.h"
#include "local/local_pdf_page_image_source.h"
#include "platform/core/files.h"
#include "platform/crypto/digest.h"
#include "platform/process/subprocess.h"

#include "dev_model_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace tomelet::pagelayout {
namespace {

// Gives these tests a suite name of their own on top of the shared development model fixture.
class DevModelRunTest : public testing::DevModelTest {};

TEST_F(DevModelRunTest, EveryPageWithTextOfTheTextBookIsAssembled) {
    testing::TemporaryDirectory dir;
    // Declared after the directory, so it is destroyed first and TMPDIR stops pointing there
    // before the directory object goes away.
    testing::ScopedEnvironment tmp("TMPDIR", dir.path().string());
    const auto pdf = testing::testDataPath("fixtures/text-book-ja.pdf");
    process::Options options;
    options.arguments = {"/usr/bin/python3", testing::testDataPath("../../resources/local.py").string(), "convert",
                         "--input", pdf.string(), "--output", (dir / "base.json").string(),
                         "--metadata", (dir / "metadata.json").string(), "--title=text-book-ja"};
    const auto converted = process::run(options);
    // Nothing below can work without the converted document, so the test stops here and shows the
    // script's error output.
    ASSERT_TRUE(converted.status.success()) << converted.standardError;
    const auto document = files::readFile(dir / "base.json");

    std::vector<AppleOCRPage> pages;
    LocalPDFPageImageSource source(pdf);
    LocalPageAnalysisWorker worker;
    // The loop ends when the source has no further page. An outcome other than a rendered page
    // stops the test, since std::get would throw on it.
    while (auto outcome = source.nextPage()) {
        ASSERT_TRUE(std::holds_alternative<LocalRenderedPage>(*outcome));
        const auto& page = std::get<LocalRenderedPage>(*outcome);
        pages.push_back(worker.analyze(page.pageNumber, page.image, false, dir.path()).appleOCRPage);
    }
    DoclingPageLayoutInputBuilder builder(document, pages);
    // Without this, a book with no recognised text would pass the page comparison below as two
    // empty lists.
    ASSERT_FALSE(builder.pagesWithText().empty());
    DoclingPageLayoutImageRenderer renderer(pdf, DoclingPageLayoutImageRenderer::kDefaultLongEdge);
    // Starts in the test's own new directory, so no layout from an earlier run can stand in for a
    // model answer.
    DoclingPageLayoutCache cache(dir / "PageLayouts");

    DoclingPageLayoutAnalyzer analyzer;
    analyzer.maximumConcurrency = 4;
    analyzer.completion = std::make_shared<SelectedProviderPageLayoutCompletion>();
    analyzer.cache = &cache;
    TomeletActivityLog activityLog(dir / "events.ndjson");
    analyzer.activityLog = &activityLog;
    // Starts below zero so that a callback that never came differs from a report of 0 pages.
    std::int64_t lastCompleted = -1;
    std::mutex mutex;
    const auto run = analyzer.analyzePages(
        {"text-book", "試験の本", &builder, crypto::sha256Hex(document), &renderer, std::nullopt},
        [&](std::int64_t completed, std::int64_t, const std::string&) {
            // Up to four pages run at once, so reports may overlap or arrive out of order; the
            // lock and the maximum allow for both.
            std::lock_guard lock(mutex);
            lastCompleted = std::max(lastCompleted, completed);
        });
    EXPECT_TRUE(run.failures.empty()) << (run.failures.empty() ? "" : run.failures[0].reason);
    std::vector<std::int64_t> assembled;
    for (const auto& layout : run.layouts) assembled.push_back(layout.page);
    // Compares page numbers in order, so a skipped, doubled or misplaced page fails.
    EXPECT_EQ(assembled, builder.pagesWithText());
    EXPECT_EQ(lastCompleted, static_cast<std::int64_t>(assembled.size()));
    ASSERT_TRUE(run.settings);
    EXPECT_EQ(run.settings->model, "tomelet-dev-vision");
    for (const auto& entry : model().log()) {
        // The log may hold other requests, so only chat calls have to match the page-layout rule.
        if (entry["path"] == "/api/chat") {
            EXPECT_EQ(entry["rule"], "page-layout");
        }
    }
}

} // namespace
} // namespace tomelet::pagelayout
