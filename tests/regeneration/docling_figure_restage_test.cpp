// The figure stages run again on a stored book: the development backend, the
// real document processor and candidate search over the stored book's own
// source PDF, with a figure analyzer that answers from a script.
#include "agent/regeneration/docling_figure_restage.h"

#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "platform/core/uuid.h"

#include "stored_book_fixture.h"

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Describes every candidate and gives each an image in a folder of its own,
// or fails with `error`.
class ScriptedFigures final : public FigureDescriptionAnalyzing {
public:
    // When set, analyze throws this text after noting the candidate ids and before making its
    // folder, so a failing run has no images to clean up.
    std::optional<std::string> error;
    // Ids in the order the candidates arrived. The tests compare them with the copied images and
    // the stored figures, so the order matters.
    std::vector<std::string> candidateIds;
    // Kept after analyze returns, so a test can check that the folder is gone once the run has
    // ended.
    fs::path folder;

    // Returns one figure and one small image file per candidate, under the candidate's own id, so
    // a test can follow each id from detection to the stored or written result.
    FigureDescriptionAnalysis analyze(const std::string& title, const std::vector<FigureAnalysisCandidate>& candidates,
                                      bool isSingleFigure, std::stop_token) override {
        EXPECT_EQ(title, "川のある風景");
        EXPECT_FALSE(isSingleFigure);
        for (const auto& candidate : candidates) candidateIds.push_back(candidate.figure.id);
        if (error) throw TomeletError::localDoclingFailed(*error);
        FigureDescriptionAnalysis analysis;
        // The UUID keeps the folders of separate runs apart in the shared temporary directory.
        folder = files::temporaryDirectory() / ("scripted-figures-" + makeUUID());
        files::createDirectories(folder);
        analysis.temporaryDirectory = folder;
        for (const auto& candidate : candidates) {
            auto upsert = BookFigureUpsert::fromFigure(candidate.figure, "detected");
            upsert.description = "説明";
            analysis.figures.push_back(upsert);
            const fs::path image = folder / (candidate.figure.id + ".webp");
            files::writeFileAtomically(image, "RIFF....WEBP " + candidate.figure.id);
            analysis.images.push_back(FigureImageArtifact{candidate.figure.id, image, 20, 10});
        }
        // Reports a fallback for the first candidate only, so the list must not be empty here. The
        // dry run test expects this entry in the figure summary, grouped by its reason.
        analysis.validationFallbacks = {{candidates[0].figure.id, candidates[0].figure.pageNumber, "crop-review"}};
        return analysis;
    }
};

// Runs the tool on the fixture's stored book. The analyzer and the run log belong to the fixture,
// so a test can inspect both after the run, even when it threw.
class DoclingFigureRestageTest : public testing::StoredBookTest {
protected:
    std::shared_ptr<ScriptedFigures> analyzer = std::make_shared<ScriptedFigures>();
    PipelineRunLog runLog{std::nullopt, "book"};

    // An output folder makes it a dry run and nullopt a saving run. The default for pages is an
    // empty optional, which is not the same as an empty set of pages.
    std::pair<DoclingFigureRestageResult, DryRunIngestionWrites> restage(std::optional<fs::path> output,
                                                                         std::optional<std::set<std::int64_t>> pages = {}) {
        const DoclingFigureRestage tool(api, docling, analyzer, seams());
        return offMainActor([&] { return tool.run({book.id, book.title, output, pages}, runLog, progress); });
    }
    // Stage names in the order the log holds them; a stage that was never reached is simply
    // missing.
    std::vector<std::string> stages() const {
        std::vector<std::string> out;
        for (const auto& stage : runLog.snapshot().stages) out.push_back(stage.stage);
        return out;
    }
    // Only a path: nothing here creates the folder, so its existence shows that a run wrote
    // something.
    fs::path out() const { return folder / "out"; }
};

// A book with text but neither captions nor pictures has no candidate:
// nothing is described, saved or copied.
TEST_F(DoclingFigureRestageTest, WithoutCandidatesNothingIsSavedOrCopied) {
    testing::StoredBookSpec spec;
    spec.title = "図のない本";
    spec.sourcePDF = testing::testDataPath("fixtures/crop-box.pdf");
    book = books->store(spec);
    // Drops the requests made while storing the book, so the check for "bundle" below sees only
    // those of the run.
    backend().clearLog();
    const auto [result, writes] = restage(out());
    // The result names the requested output folder even though the run never creates it.
    EXPECT_EQ(result, (DoclingFigureRestageResult{0, 0, out()}));
    EXPECT_EQ(writes, DryRunIngestionWrites{});
    EXPECT_TRUE(analyzer->candidateIds.empty());
    EXPECT_FALSE(fs::exists(out()));
    const auto summary = runLog.snapshot().figureSummary;
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->outcome, "no-candidates");
    EXPECT_EQ(stages(), (std::vector<std::string>{"source-download", "figure-detection"}));
    for (const auto& request : bookRequests()) EXPECT_NE(request, "bundle");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A dry run copies every image, writes the rebuilt document files and
// stores nothing on the backend.
TEST_F(DoclingFigureRestageTest, ADryRunWritesTheFiguresAndUploadsNothing) {
    const auto [result, writes] = restage(out());
    // Stops the test here if detection found nothing, since candidateIds[0] is read further down.
    ASSERT_GT(result.candidates, 0);
    EXPECT_EQ(result.figures, result.candidates);
    EXPECT_EQ(result.outputDirectory, out());
    // The dry run records the calls it left out in the order a saving run needs them: images
    // first, then the document.
    EXPECT_EQ(writes.skippedCalls, (std::vector<std::string>{"uploadFigureImages", "uploadDoclingBundle"}));
    EXPECT_TRUE(writes.bundleWritten);
    ASSERT_EQ(writes.figureImages.size(), analyzer->candidateIds.size());
    for (const auto& id : analyzer->candidateIds) {
        ASSERT_TRUE(writes.figureImages.contains(id)) << id;
        // The map leads from a figure id to a file name relative to "figures" in the output
        // folder.
        EXPECT_TRUE(fs::is_regular_file(out() / "figures" / writes.figureImages.at(id)));
    }
    for (const char* name : {"base.json", "enrichment.json", "document.json"}) {
        EXPECT_TRUE(fs::is_regular_file(out() / name)) << name;
    }
    EXPECT_EQ(Json::parse(files::readFile(out() / "enrichment.json")).at("figures").size(), analyzer->candidateIds.size());
    for (const auto& request : bookRequests()) {
        EXPECT_NE(request, "bundle");
        EXPECT_NE(request, "figure-images");
    }
    const auto summary = runLog.snapshot().figureSummary;
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->outcome, "described");
    EXPECT_EQ(summary->validationFallbacks,
              (std::map<std::string, std::vector<std::string>>{{"crop-review", {analyzer->candidateIds[0]}}}));
    EXPECT_EQ(stages(), (std::vector<std::string>{"source-download", "figure-detection", "figure-description",
                                                  "docling-enrichment"}));
    // The analyzer's folder is gone while the copies checked above remain, so the output doesn't
    // depend on it.
    EXPECT_FALSE(fs::exists(analyzer->folder));
    // The manifest still equals the one from before the run, so the stored document was not
    // replaced.
    EXPECT_EQ(api->fetchDoclingManifest(book.id, 180), *book.document);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A saving run stores exactly the described figures through the
// rematerializer.
TEST_F(DoclingFigureRestageTest, ASavingRunStoresExactlyTheDescribedFigures) {
    const auto [result, writes] = restage(std::nullopt);
    ASSERT_GT(result.figures, 0);
    EXPECT_EQ(result.outputDirectory, std::nullopt);
    EXPECT_EQ(writes, DryRunIngestionWrites{});
    std::vector<std::string> stored;
    const auto enrichment = storedEnrichment();
    for (const auto& figure : enrichment.at("figures")) stored.push_back(figure.at("id"));
    // Compares whole lists, so a missing, extra or reordered figure fails.
    EXPECT_EQ(stored, analyzer->candidateIds);
    EXPECT_EQ(static_cast<std::int64_t>(stored.size()), result.figures);
    const auto requests = bookRequests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "bundle"), 1);
    EXPECT_FALSE(fs::exists(analyzer->folder));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// An analyzer failure is recorded with the first 300 characters of its text
// and passed on; nothing is saved.
TEST_F(DoclingFigureRestageTest, AnAnalyzerFailureIsRecordedCutAndPassedOn) {
    // 450 characters, longer than the 300 that are kept, so an uncut text would fail the count
    // below.
    analyzer->error = std::string(250, 'a') + std::string(200, 'b');
    try {
        restage(out());
        FAIL() << "described";
    } catch (const TomeletError& error) {
        // The caller gets the analyzer's own error case, not one that the tool wraps around it.
        EXPECT_EQ(error.errorCase(), TomeletError::Case::localDoclingFailed);
    }
    const auto summary = runLog.snapshot().figureSummary;
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->outcome, "failed");
    EXPECT_EQ(summary->figures, 0);
    ASSERT_TRUE(summary->error);
    // Counts graphemes rather than bytes; for this ASCII text the two agree.
    EXPECT_EQ(text::graphemeCount(*summary->error), 300u);
    // The failing stage is still logged, while "docling-enrichment" is missing because the run
    // ended before it.
    EXPECT_EQ(stages(), (std::vector<std::string>{"source-download", "figure-detection", "figure-description"}));
    EXPECT_FALSE(fs::exists(out()));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

} // namespace
} // namespace tomelet
