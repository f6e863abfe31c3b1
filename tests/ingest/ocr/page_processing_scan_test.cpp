// The page stage as an import runs it: the processing-run page workers with
// the real Tesseract on a scanned Japanese book, the real embedding program,
// the real WebP encoder and the development backend.
#include "ingestor_fixture.h"

#include "embeddings/bge_m3_embedder.h"

namespace tomelet {
namespace {

using testing::ScopedEnvironment;

// Adds nothing to the shared fixture; it only gives this test a suite name of its own.
class PageProcessingScanTest : public testing::IngestorTest {};

TEST_F(PageProcessingScanTest, AScannedBookIsRecognisedEmbeddedAndUploaded) {
#ifndef TOMELET_EMBED_FIXTURES
    // Without the generated model the body below is not even compiled, and the test counts as
    // skipped, not passed.
    GTEST_SKIP() << "no generated embedding model";
#else
    // Both variables are set before the embedder and the ingestor are created, and the data home
    // lies in the test's own directory.
    ScopedEnvironment model("TOMELET_MLX_EMBEDDING_MODEL_PATH",
                            (std::filesystem::path(TOMELET_EMBED_FIXTURES) / "small-model").string());
    ScopedEnvironment dataHome("XDG_DATA_HOME", (root_ / "data").string());
    auto embedder = std::make_shared<BGEM3Embedder>(testing::binaryPath("tomelet-mlx-embed"));
    // The local variable hides the fixture's method of the same name even in its own initialiser,
    // hence this->.
    auto ingestor = this->ingestor(2, nullptr, embedder);
    const std::string bookId = api->createBook("吾輩は猫である", "scan.pdf");
    // Drops the requests made so far, so the log read below starts with the page stage.
    backend().clearLog();

    const auto batch = ingestor.processPages(testing::testDataPath("fixtures/scanned-horizontal-ja.pdf"), bookId, true,
                                             "ページ再解析済み", recorder());
    // Lets the actor finish its queued work before the reports are read.
    actor.runUntilIdle();

    // Has to stop the test on failure, because the loop indexes the pages.
    ASSERT_EQ(batch.pages.size(), 3u);
    EXPECT_TRUE(batch.failures.empty());
    for (std::int64_t n = 1; n <= 3; ++n) {
        const auto& page = batch.pages[n - 1];
        EXPECT_EQ(page.pageNumber, n);
        EXPECT_FALSE(page.appleOCRPage.text.empty()) << n;
        EXPECT_FALSE(page.analysis.chunks.empty()) << n;
        EXPECT_EQ(page.analysis.embeddingModel, "mlx-community/bge-m3-mlx-fp16") << n;
        // Five zeros and one digit form the six-digit name, as in 000002.webp; this holds for
        // pages up to 9.
        const auto object = backend().object("books/" + bookId + "/pages/00000" + std::to_string(n) + ".webp");
        ASSERT_TRUE(object) << n;
        // A WebP file is a RIFF container and starts with these four bytes.
        EXPECT_EQ(object->substr(0, 4), "RIFF") << n;
    }
    std::vector<nlohmann::json> manifests;
    for (const auto& entry : backend().log())
        if (entry["method"] == "POST" && entry["path"] == "/books/" + bookId + "/pages/manifest/uploads")
            manifests.push_back(nlohmann::json::parse(entry["body"].get<std::string>()));
    // One manifest request covers all three pages.
    ASSERT_EQ(manifests.size(), 1u);
    EXPECT_EQ(manifests[0]["ocrEngine"], batch.pages[0].analysis.ocrEngine);
    EXPECT_EQ(manifests[0]["embeddingModel"], "mlx-community/bge-m3-mlx-fp16");
    EXPECT_EQ(manifests[0]["embeddingDimension"], 1024);

    // The per-page texts carry the caller's word; the embedding step reports once.
    int perPage = 0;
    // Matches only the fixed start of the message, so the text after it may differ from page to
    // page.
    for (const auto& r : reports)
        if (r.message.find("ページ再解析済み・現在") != std::string::npos) ++perPage;
    EXPECT_EQ(perPage, 3);
    EXPECT_EQ(std::count(reports.begin(), reports.end(),
                         testing::ProgressReport{3, 3, "本文をBGE-M3でベクトルにしています（初回はモデルを取得します）"}),
              1);
    EXPECT_TRUE(pageWorkFolders().empty());
#endif
}

} // namespace
} // namespace tomelet
