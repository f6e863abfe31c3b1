// The document pipeline tail against the development backend and the real
// document script, with scripted analyzers where a case needs an analysis to
// answer or fail in a given way.
#include "llm/structured_completion.h"
#include "model/stored_enrichment_decoding.h"

#include "tail_support.h"

namespace tomelet::testing {
namespace {

// Each case changes the character counts, lets the tail send the layout, and ends the run right
// after it. What matters is the single PATCH, which must go out for horizontal books too and not
// only when the layout differs from a default.
TEST_F(PipelineTailTest, ReadingLayoutFollowsTheCharacterSumsAndIsAlwaysSent) {
    struct Case {
        std::int64_t vertical;
        std::int64_t horizontal;
        const char* binding;
        const char* writing;
    };
    // The pairs sit on both sides of two limits. 39 vertical characters are too few even with no
    // horizontal ones, while 40 are enough. Against 100 horizontal characters 45 still make the
    // book vertical and 44 do not. A book with no characters counts as horizontal.
    const Case cases[] = {{39, 0, "left", "horizontal"},   {39, 10, "left", "horizontal"},
                          {40, 0, "right", "vertical"},    {45, 100, "right", "vertical"},
                          {44, 100, "left", "horizontal"}, {0, 0, "left", "horizontal"}};
    auto in = tailInputs();
    // The scripts are left empty, which is allowed only because the fault ends each run before an
    // analyzer is asked.
    auto ingest = ingestor(std::make_shared<ScriptedBibliography>(), std::make_shared<ScriptedStructure>(),
                           std::make_shared<ScriptedFigures>(), std::make_shared<EmptyPageLayout>(layoutCache_));
    for (const auto& c : cases) {
        // A book of its own for each case; the run ends when it asks for the
        // book right after the layout was sent.
        const auto bookId = newBook();
        in.pages.front().verticalCharacterCount = c.vertical;
        in.pages.front().horizontalCharacterCount = c.horizontal;
        backend().addFault({{"method", "GET"}, {"path", "/books/" + bookId}, {"status", 500}});
        ProcessingStageTracker tracker("docling-base-upload", "生のDoclingDocument保存", "x.pdf");
        EXPECT_ANY_THROW(ingest->completeDocumentPipeline(bookId, in.pdf, *in.document, in.pages, in.conversion, {},
                                                          false, nullptr, tracker, {}, {}));
        // The tracker has moved past the layout stage, which shows that the error came from the
        // request for the book and not from sending the layout.
        EXPECT_EQ(tracker.stage(), "bibliographic-analysis");
        const auto sent = patches(bookId);
        ASSERT_EQ(sent.size(), 1u) << c.vertical << "/" << c.horizontal;
        EXPECT_EQ(sent[0]["bindingDirection"], c.binding) << c.vertical << "/" << c.horizontal;
        EXPECT_EQ(sent[0]["primaryWritingMode"], c.writing) << c.vertical << "/" << c.horizontal;
    }
    // All the cases share one conversion, so its folder is removed once, after the loop, and not
    // by a run in between.
    in.conversion.removeTemporaryDirectory();
}

// Runs the whole tail for each case and follows the outcome through its effects: the number of
// requests, the title handed to the structure analysis, the PATCH count, the issue, and whether
// the book is completed.
TEST_F(PipelineTailTest, BibliographicAnalysisIsAskedOnceMoreOnlyForAnInvalidAnswer) {
    struct Case {
        const char* what;
        // Played in order, with the last one repeating. One request too many therefore shows as a
        // higher call count and not as a script that ran dry.
        std::vector<std::function<analysis::InferredBookMetadata()>> answers;
        bool failMetadataPatch;
        int calls;
        bool issue;
        std::string settledTitle; // "" = the book's current title
        // Counts the updates that were sent, whether or not they succeeded, and leaves out the one
        // for the reading layout.
        int metadataPatches;
    };
    const auto invalid = []() -> analysis::InferredBookMetadata { throw TomeletError::invalidBookMetadata(); };
    const auto renamed = [] { return metadata("新しい題名"); };
    const auto offline = []() -> analysis::InferredBookMetadata { throw URLError(URLErrorCode::timedOut); };
    // Only the invalid answer is asked for again, and only once: invalid twice stops at two calls,
    // and a timeout at one. In the last case the answer is good but saving it fails, so the PATCH
    // is counted while the title stays as it was.
    const Case cases[] = {
        {"invalid, then valid", {invalid, renamed}, false, 2, false, "新しい題名", 1},
        {"invalid twice", {invalid, invalid}, false, 2, true, "", 0},
        {"another error is not repeated", {offline}, false, 1, true, "", 0},
        {"the update fails", {renamed}, true, 1, true, "", 1},
    };
    for (const auto& c : cases) {
        auto in = tailInputs();
        auto bibliography = std::make_shared<ScriptedBibliography>();
        for (const auto& answer : c.answers) bibliography->script.push(answer);
        auto structureAnalyzer = std::make_shared<ScriptedStructure>();
        structureAnalyzer->script.push([] { return structure("構造の題名", 2); });
        auto figures = std::make_shared<ScriptedFigures>();
        figures->script.push([this] { return noFigures(); });
        auto ingest = ingestor(bibliography, structureAnalyzer, figures, std::make_shared<EmptyPageLayout>(layoutCache_));
        if (c.failMetadataPatch) {
            // The first PATCH sends the reading layout; the second the metadata.
            backend().addFault({{"method", "PATCH"}, {"path", "/books/" + in.bookId}, {"skip", 1}, {"status", 500}});
        }
        ProcessingStageTracker tracker("docling-base-upload", "生のDoclingDocument保存", "x.pdf");
        const auto outcome = runTail(*ingest, in, tracker);
        backend().clearFaults();

        // A failed bibliographic step does not end the run: the structure analysis still happens,
        // with the title the book already had.
        EXPECT_EQ(bibliography->script.calls(), c.calls) << c.what;
        const auto settled = c.settledTitle.empty() ? std::string("text-book-ja") : c.settledTitle;
        EXPECT_EQ(structureAnalyzer->evidenceTitle, settled) << c.what;
        // One PATCH always belongs to the reading layout, so the four cases expect 2, 1, 1 and 2.
        EXPECT_EQ(patches(in.bookId).size(), static_cast<std::size_t>(1 + c.metadataPatches)) << c.what;
        EXPECT_TRUE(outcome.doclingDocumentAvailable) << c.what;
        EXPECT_EQ(events(in.bookId, "bibliographic.skipped").size(), c.issue ? 1u : 0u) << c.what;
        if (c.issue) {
            ASSERT_EQ(outcome.issues.size(), 1u) << c.what;
            EXPECT_EQ(outcome.issues[0].stage, "bibliographic-analysis");
            EXPECT_EQ(outcome.issues[0].stageLabel, "書誌情報の解析");
            EXPECT_EQ(outcome.issues[0].target, "8ページ");
            EXPECT_TRUE(outcome.issues[0].canRetry && outcome.issues[0].canExclude);
            // One issue: the bundle is stored, the issue reported, the book
            // not completed.
            EXPECT_EQ(tracker.stage(), "docling-enrichment");
            EXPECT_EQ(requests("POST", "/books/" + in.bookId + "/processing/failures").size(), 1u);
            EXPECT_TRUE(requests("POST", "/books/" + in.bookId + "/complete").empty());
        } else {
            EXPECT_TRUE(outcome.issues.empty()) << c.what;
            EXPECT_EQ(tracker.stage(), "completion");
            const auto completed = requests("POST", "/books/" + in.bookId + "/complete");
            ASSERT_EQ(completed.size(), 1u);
            // A request without a body is read as an empty object, so the comparison with 8 fails
            // plainly instead of the parser throwing.
            EXPECT_EQ(nlohmann::json::parse(completed[0].value("body", std::string("{}")))["pageCount"], 8);
        }
    }
    // These messages come from all four cases together. The completion text is due to the first
    // one alone, as the others end with an issue. None may speak of a repeated analysis, since no
    // previous bundle was passed.
    const auto messages = progressMessages();
    EXPECT_TRUE(std::find(messages.begin(), messages.end(), "完了") != messages.end());
    for (const auto& message : messages) EXPECT_EQ(message.find("再解析"), std::string::npos) << message;
}

TEST_F(PipelineTailTest, MetadataWithoutChangeIsNotWritten) {
    auto in = tailInputs();
    const auto current = api_->fetchBook(in.bookId);
    auto bibliography = std::make_shared<ScriptedBibliography>();
    // Answers with the book's own title and language, so there is nothing for the pipeline to
    // change.
    bibliography->script.push([&] { return metadata(current.title, current.language); });
    auto structureAnalyzer = std::make_shared<ScriptedStructure>();
    structureAnalyzer->script.push([] { return structure("t", 1); });
    auto figures = std::make_shared<ScriptedFigures>();
    figures->script.push([this] { return noFigures(); });
    auto ingest = ingestor(bibliography, structureAnalyzer, figures, std::make_shared<EmptyPageLayout>(layoutCache_));
    ProcessingStageTracker tracker("docling-base-upload", "生のDoclingDocument保存", "x.pdf");
    const auto outcome = runTail(*ingest, in, tracker);
    EXPECT_TRUE(outcome.issues.empty());
    EXPECT_EQ(patches(in.bookId).size(), 1u); // the reading layout only
    EXPECT_EQ(structureAnalyzer->evidenceTitle, current.title);
}

TEST_F(PipelineTailTest, ACancelDuringTheBibliographicRequestRecordsNothing) {
    auto in = tailInputs();
    std::stop_source stop;
    auto bibliography = std::make_shared<ScriptedBibliography>();
    // Stops the run from inside the request and throws as a cancelled analyzer would. Unlike the
    // timeout in the test of invalid answers, this must end the run and not become an issue the
    // reader can retry.
    bibliography->script.push([&]() -> analysis::InferredBookMetadata {
        stop.request_stop();
        throw CancellationError();
    });
    auto ingest = ingestor(bibliography, std::make_shared<ScriptedStructure>(), std::make_shared<ScriptedFigures>(),
                           std::make_shared<EmptyPageLayout>(layoutCache_));
    ProcessingStageTracker tracker("docling-base-upload", "生のDoclingDocument保存", "x.pdf");
    EXPECT_TRUE(thrown<CancellationError>([&] { runTail(*ingest, in, tracker, nullptr, {}, false, stop.get_token()); }));
    EXPECT_EQ(tracker.stage(), "bibliographic-analysis");
    EXPECT_TRUE(events(in.bookId, "bibliographic.skipped").empty());
    // Only the end of the path is given, so a failure reported for whichever book would be found.
    EXPECT_TRUE(requests("POST", "/processing/failures").empty());
    // The reading layout had gone out before the cancel. It stays sent, and no metadata follows
    // it.
    EXPECT_EQ(patches(in.bookId).size(), 1u);
}

TEST_F(PipelineTailTest, TheStructureCarriesTheSettledTitleAndItsSectionsAreCounted) {
    auto in = tailInputs();
    auto bibliography = std::make_shared<ScriptedBibliography>();
    bibliography->script.push([] { return metadata("決まった題名"); });
    auto structureAnalyzer = std::make_shared<ScriptedStructure>();
    // The model's answer has a title of its own, different from the settled one, so the comparison
    // below shows which of the two was stored.
    structureAnalyzer->script.push([] { return structure("モデルの題名", 3); });
    auto figures = std::make_shared<ScriptedFigures>();
    figures->script.push([this] { return noFigures(); });
    auto ingest = ingestor(bibliography, structureAnalyzer, figures, std::make_shared<EmptyPageLayout>(layoutCache_));
    ProcessingStageTracker tracker("docling-base-upload", "生のDoclingDocument保存", "x.pdf");
    const auto outcome = runTail(*ingest, in, tracker);
    ASSERT_TRUE(outcome.issues.empty());

    // The download is a file that belongs to the caller, so it is removed as soon as its text has
    // been read.
    const auto downloaded = api_->downloadDoclingArtifact(in.bookId, DoclingArtifactKind::enrichment);
    const auto enrichment = files::readFile(downloaded);
    std::filesystem::remove(downloaded);
    auto stored = decodeStoredBookStructure(enrichment);
    // The same helper with the settled title and three sections. Comparing whole documents shows
    // that nothing but the title was replaced.
    auto expected = structure("決まった題名", 3);
    EXPECT_EQ(stored, expected);
    // The layouts were assembled by the run's provider, and say so.
    EXPECT_EQ(json::parse(enrichment)["source_layers"]["page_layout"]["provider"], "ollama:tomelet-dev-vision");

    const auto analysed = events(in.bookId, "structure.analyzed");
    ASSERT_EQ(analysed.size(), 1u);
    EXPECT_EQ(analysed[0].metadata.at("sections"), "3");
    // Sections and headings are logged as separate numbers. The first must be the three sections
    // of the answer, and the second must not simply repeat it.
    EXPECT_NE(analysed[0].metadata.at("headings"), "3");
}

TEST_F(PipelineTailTest, AnImportsFailedStructureEndsTheRunWithThatError) {
    auto in = tailInputs();
    auto bibliography = std::make_shared<ScriptedBibliography>();
    bibliography->script.push([] { return metadata("本"); });
    auto structureAnalyzer = std::make_shared<ScriptedStructure>();
    // An import has no earlier structure to fall back on, so this error must reach the caller
    // unchanged. The reprocessing test below has the same failure with a stored structure at hand.
    structureAnalyzer->script.push([]() -> BookStructureDocument { throw TomeletError::invalidBookStructure(); });
    auto ingest = ingestor(bibliography, structureAnalyzer, std::make_shared<ScriptedFigures>(),
                           std::make_shared<EmptyPageLayout>(layoutCache_));
    ProcessingStageTracker tracker("docling-base-upload", "生のDoclingDocument保存", "x.pdf");
    const auto error = thrown<TomeletError>([&] { runTail(*ingest, in, tracker); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), TomeletError::Case::invalidBookStructure);
    EXPECT_EQ(tracker.stage(), "structure-analysis");
    // The run ended before the bundle was uploaded, so the tracker must not claim that a document
    // was saved.
    EXPECT_FALSE(tracker.documentSaved());
    EXPECT_TRUE(events(in.bookId, "structure.reused-previous").empty());
}

TEST_F(PipelineTailTest, AReprocessingReusesTheStoredStructureWithOneIssueAndKeepsItsFigures) {
    // A first run stores a structure of two sections and one figure.
    auto first = tailInputs();
    auto bibliography = std::make_shared<ScriptedBibliography>();
    bibliography->script.push([] { return metadata("本"); });
    auto structureAnalyzer = std::make_shared<ScriptedStructure>();
    // Both steps are queued up front: the first run takes this structure, and the second run gets
    // the error pushed next.
    structureAnalyzer->script.push([] { return structure("本", 2); });
    structureAnalyzer->script.push([]() -> BookStructureDocument { throw TomeletError::invalidBookStructure(); });
    auto figures = std::make_shared<ScriptedFigures>();
    figures->script.push([this] { return noFigures(); });
    auto ingest = ingestor(bibliography, structureAnalyzer, figures, std::make_shared<EmptyPageLayout>(layoutCache_));
    {
        ProcessingStageTracker tracker("docling-base-upload", "生のDoclingDocument保存", "x.pdf");
        // The second run needs what this one stores, so the test stops here if the first run had
        // an issue.
        ASSERT_TRUE(runTail(*ingest, first, tracker).issues.empty());
    }

    // The second run's analysis fails; figure description is switched off.
    TailInputs again = tailInputs();
    // Points the fresh inputs at the first book, whose stored bundle holds the two sections to
    // fall back on. The conversion is then uploaded under that book's id.
    again.bookId = first.bookId;
    api_->uploadDoclingBase(again.bookId, again.conversion);
    // Stands for a figure the book already has. With figure description off it must come through
    // the run untouched.
    BookFigureUpsert kept;
    kept.id = "fig-kept";
    kept.pageNumber = 4;
    kept.kind = "chart";
    kept.crop = {0.1, 0.1, 0.5, 0.3};
    kept.source = "detected";
    // Passing the previous bundle is what makes this a reprocessing: it supplies the structure to
    // reuse and changes the wording of the progress messages.
    auto previous = std::make_shared<PreviousDoclingBundle>(api_, again.bookId);
    ProcessingStageTracker tracker("docling-base-upload", "生のDoclingDocument保存", "x.pdf");
    const auto outcome = runTail(*ingest, again, tracker, previous, {kept}, true);

    ASSERT_EQ(outcome.issues.size(), 1u);
    EXPECT_EQ(outcome.issues[0].stage, "structure-analysis");
    EXPECT_EQ(outcome.issues[0].message,
              "目次と章・節を整理できなかったため、前回の目次と章・節を使いました。後からもう一度実行できます。");
    const auto reused = events(again.bookId, "structure.reused-previous");
    ASSERT_EQ(reused.size(), 1u);
    EXPECT_EQ(reused[0].metadata.at("errorType"), "Tomelet.TomeletError");
    EXPECT_EQ(figures->script.calls(), 1); // only the first run described figures

    const auto downloaded = api_->downloadDoclingArtifact(again.bookId, DoclingArtifactKind::enrichment);
    const auto enrichment = json::parse(files::readFile(downloaded));
    std::filesystem::remove(downloaded);
    // The count of two can only come from the first run, since the second analysis gave no
    // structure at all.
    EXPECT_EQ(enrichment["structure"]["sections"].size(), 2u);
    ASSERT_EQ(enrichment["figures"].size(), 1u);
    EXPECT_EQ(enrichment["figures"][0]["id"], "fig-kept");
    const auto messages = progressMessages();
    EXPECT_TRUE(std::find(messages.begin(), messages.end(), "再解析完了") == messages.end()); // issues: no completion
    // Each stage's line names the provider the run uses.
    const auto provider = llm::displayName(llm::currentBookAnalysisProvider());
    // The provider's name is looked up and not written out, so the check holds for whichever
    // provider the environment selects.
    EXPECT_TRUE(std::find(messages.begin(), messages.end(), provider + "で書誌情報を再解析しています") != messages.end());
    for (const auto& message : messages) EXPECT_EQ(message.find("Codex"), std::string::npos) << message;
}

TEST_F(PipelineTailTest, AReprocessingWithoutIssuesEndsWithItsOwnCompletionText) {
    auto in = tailInputs();
    auto bibliography = std::make_shared<ScriptedBibliography>();
    bibliography->script.push([] { return metadata("本"); });
    auto structureAnalyzer = std::make_shared<ScriptedStructure>();
    structureAnalyzer->script.push([] { return structure("本", 1); });
    auto figures = std::make_shared<ScriptedFigures>();
    figures->script.push([this] { return noFigures(); });
    auto ingest = ingestor(bibliography, structureAnalyzer, figures, std::make_shared<EmptyPageLayout>(layoutCache_));
    ProcessingStageTracker tracker("docling-base-upload", "生のDoclingDocument保存", "x.pdf");
    const auto outcome =
        runTail(*ingest, in, tracker, std::make_shared<PreviousDoclingBundle>(api_, in.bookId), {}, false);
    EXPECT_TRUE(outcome.issues.empty());
    EXPECT_EQ(tracker.stage(), "completion");
    const auto messages = progressMessages();
    ASSERT_FALSE(messages.empty());
    // Compares the last message, so nothing may be reported after the completion text.
    EXPECT_EQ(messages.back(), "再解析完了");
    const auto provider = llm::displayName(llm::currentBookAnalysisProvider());
    // Each text has to appear with the provider's name directly in front of it, as one message.
    for (const auto& stage : {"で図表範囲を最終確認し、再解析しています", "で本文の見出しと目次から章・節構造を整理しています",
                              "の解析結果をDoclingDocumentへ統合しています"})
        EXPECT_TRUE(std::find(messages.begin(), messages.end(), provider + stage) != messages.end()) << stage;
}

TEST_F(PipelineTailTest, AFailedFigureUploadKeepsThePreviousFiguresAndLeavesNoFolder) {
    auto in = tailInputs();
    auto bibliography = std::make_shared<ScriptedBibliography>();
    bibliography->script.push([] { return metadata("本"); });
    auto structureAnalyzer = std::make_shared<ScriptedStructure>();
    structureAnalyzer->script.push([] { return structure("本", 1); });
    auto figures = std::make_shared<ScriptedFigures>();
    // A successful analysis with one figure and its image file, written below the folder that the
    // analysis brings along. The pipeline therefore has something to upload, and a folder to clear
    // away after the upload has failed.
    figures->script.push([this] {
        auto analysis = noFigures();
        BookFigureUpsert figure;
        figure.id = "fig-new";
        figure.pageNumber = 4;
        figure.kind = "chart";
        figure.crop = {0.1, 0.1, 0.5, 0.3};
        figure.source = "docling-bbox+codex-crop-review+metadata-review+multimodal-figure-analysis";
        analysis.figures = {figure};
        const auto image = analysis.temporaryDirectory / "webp" / "000001.webp";
        std::filesystem::create_directories(image.parent_path());
        files::writeFileAtomically(image, "RIFF0000WEBPVP8 ");
        analysis.images = {{"fig-new", image, 10, 10}};
        return analysis;
    });
    auto ingest = ingestor(bibliography, structureAnalyzer, figures, std::make_shared<EmptyPageLayout>(layoutCache_));
    // Fails the request that opens the figure upload, so the error comes after the analysis has
    // succeeded and before an image is stored.
    backend().addFault({{"method", "POST"}, {"pathSuffix", "/figures/uploads"}, {"status", 500}});
    auto log = std::make_shared<PipelineRunLog>(std::nullopt, in.bookId);
    // The binding lasts as long as this object, so it has to stay in scope over the run. Without
    // it the run would not write to the log that is read below.
    auto scope = PipelineRunLog::current.bind(log);
    ProcessingStageTracker tracker("docling-base-upload", "生のDoclingDocument保存", "x.pdf");
    const auto outcome = runTail(*ingest, in, tracker);

    // The issue's target is built from this count, so the test first makes sure that the document
    // did yield figures to describe.
    ASSERT_GT(figures->candidateCount, 0u);
    ASSERT_EQ(outcome.issues.size(), 1u);
    EXPECT_EQ(outcome.issues[0].stage, "figure-description");
    EXPECT_EQ(outcome.issues[0].target, "検出した図表 " + std::to_string(figures->candidateCount) + "件");
    EXPECT_EQ(events(in.bookId, "figure-description.kept-current").size(), 1u);
    const auto summary = log->snapshot().figureSummary;
    ASSERT_TRUE(summary);
    // The summary keeps the number of candidates but counts no figures, since the one the analysis
    // made was never stored. The leftover folder is checked by the fixture's TearDown, which
    // searches the temporary folder.
    EXPECT_EQ(summary->outcome, "kept-current");
    EXPECT_EQ(summary->candidates, static_cast<std::int64_t>(figures->candidateCount));
    EXPECT_EQ(summary->figures, 0);

    const auto downloaded = api_->downloadDoclingArtifact(in.bookId, DoclingArtifactKind::enrichment);
    const auto enrichment = json::parse(files::readFile(downloaded));
    std::filesystem::remove(downloaded);
    EXPECT_EQ(enrichment["figures"], nlohmann::json::array()); // an import had none before
}

TEST_F(PipelineTailTest, WithoutCandidatesTheFigureStageIsNotEntered) {
    // The pages of this document are blank, so there are no figure candidates. The script stays
    // empty on purpose, as the analyzer must not be asked.
    auto in = tailInputs("fixtures/page-sizes.pdf");
    auto bibliography = std::make_shared<ScriptedBibliography>();
    bibliography->script.push([] { return metadata("本"); });
    auto structureAnalyzer = std::make_shared<ScriptedStructure>();
    structureAnalyzer->script.push([] { return structure("本", 1); });
    auto figures = std::make_shared<ScriptedFigures>();
    auto ingest = ingestor(bibliography, structureAnalyzer, figures, std::make_shared<EmptyPageLayout>(layoutCache_));
    auto log = std::make_shared<PipelineRunLog>(std::nullopt, in.bookId);
    auto scope = PipelineRunLog::current.bind(log);
    ProcessingStageTracker tracker("docling-base-upload", "生のDoclingDocument保存", "x.pdf");
    const auto outcome = runTail(*ingest, in, tracker);
    EXPECT_TRUE(outcome.issues.empty());
    EXPECT_EQ(figures->script.calls(), 0);
    std::vector<std::string> stages;
    for (const auto& stage : log->snapshot().stages) stages.push_back(stage.stage);
    // The full list in order, so a stage that was entered and left again at once would show as
    // well. There is no entry for figure description between the first and the last.
    EXPECT_EQ(stages, (std::vector<std::string>{"docling-base-upload", "reading-layout", "bibliographic-analysis",
                                                "page-layout", "structure-analysis", "docling-enrichment",
                                                "completion"}));
    // Blank pages have no text: still a horizontal book, and said so.
    ASSERT_FALSE(patches(in.bookId).empty());
    EXPECT_EQ(patches(in.bookId)[0]["primaryWritingMode"], "horizontal");
}

// Breaks the run once on each side of the moment when the bundle is stored, and checks that the
// saved flag and the layout cache change together.
TEST_F(PipelineTailTest, DocumentSavedFollowsTheBundleUploadAndTheLayoutCacheGoesOnlyWithIt) {
    struct Case {
        const char* what;
        const char* faultSuffix;
        bool documentSaved;
        const char* stage;
        // Whether the book's cached layouts must still be there after the run. In both cases it is
        // the opposite of documentSaved.
        bool cacheKept;
    };
    const Case cases[] = {
        {"the bundle upload fails", "/documents/docling/uploads", false, "docling-enrichment", true},
        {"completion fails", "/complete", true, "completion", false},
    };
    for (const auto& c : cases) {
        auto in = tailInputs();
        // A cached layout of the book from an earlier run.
        files::createDirectories(layoutCache_.bookDirectory(in.bookId));
        files::writeFileAtomically(layoutCache_.bookDirectory(in.bookId) / "p00001-x.json", "{}");

        auto bibliography = std::make_shared<ScriptedBibliography>();
        bibliography->script.push([] { return metadata("本"); });
        auto structureAnalyzer = std::make_shared<ScriptedStructure>();
        structureAnalyzer->script.push([] { return structure("本", 1); });
        auto figures = std::make_shared<ScriptedFigures>();
        figures->script.push([this] { return noFigures(); });
        auto ingest =
            ingestor(bibliography, structureAnalyzer, figures, std::make_shared<EmptyPageLayout>(layoutCache_));
        // Matches by the end of the path, so the same line serves for each new book without naming
        // it.
        backend().addFault({{"method", "POST"}, {"pathSuffix", c.faultSuffix}, {"status", 500}});
        ProcessingStageTracker tracker("docling-base-upload", "生のDoclingDocument保存", "x.pdf");
        EXPECT_ANY_THROW(runTail(*ingest, in, tracker)) << c.what;
        // The suffix is not tied to a book, so a fault left in place could also hit the run of the
        // next case.
        backend().clearFaults();
        EXPECT_EQ(tracker.documentSaved(), c.documentSaved) << c.what;
        EXPECT_EQ(tracker.stage(), c.stage) << c.what;
        // As long as the bundle is not stored, the layouts are kept and a later run can use them
        // again. Once it is stored they are dropped, even though completing the book then fails.
        EXPECT_EQ(std::filesystem::exists(layoutCache_.bookDirectory(in.bookId)), c.cacheKept) << c.what;
    }
}

} // namespace
} // namespace tomelet::testing
