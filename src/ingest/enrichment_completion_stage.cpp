// Stages 6 and 7 of the document pipeline tail: the application's analysis
// merged into the enriched DoclingDocument and stored, then the book marked
// complete, or, when any stage recorded an issue, the issues reported so the
// book waits for review.
#include "ingest/pdf_ingestor.h"

#include "ingest/document_pipeline_run.h"
#include "platform/core/files.h"
#include "platform/core/localization.h"
#include "llm/structured_completion.h"

namespace tomelet {

namespace {

// Removes the bundle's work folders (the conversion's among them) on every
// way out once the bundle exists.
class BundleFolders {
public:
    explicit BundleFolders(const LocalDoclingBundle& bundle) : bundle_(bundle) {}
    ~BundleFolders() { bundle_.removeTemporaryDirectories(); }
    BundleFolders(const BundleFolders&) = delete;
    BundleFolders& operator=(const BundleFolders&) = delete;

private:
    const LocalDoclingBundle& bundle_;
};

} // namespace

ProcessingOutcome PDFIngestor::storeDocument(TailRun& run, std::stop_token stop) {
    run.tracker.enter("docling-enrichment", "DoclingDocument enrichment", run.settledTitle);
    report(run.progress, PipelineProgressStage::finishing, run.pageCount, run.pageCount,
           localizedFormat("%@の解析結果をDoclingDocumentへ統合しています",
                           {llm::displayName(llm::currentBookAnalysisProvider())}));
    const std::string metadata = files::readFile(run.conversion->metadataURL);
    // Written straight into the bundle's file: a long book's enrichment is
    // hundreds of megabytes, never wanted whole in memory.
    const auto bundle = docling_->materializeWritten(
        run.conversion->baseDocumentURL,
        [&](const std::filesystem::path& file) {
            docling_->writeEnrichmentDocument(file, metadata, run.structure, run.figures, run.ocrPages,
                                              run.leveledRun, run.characterBoxes.get());
        },
        metadata, {run.conversion->temporaryDirectory}, stop);
    const BundleFolders folders(bundle);

    api_->uploadDoclingBundle(run.bookId, bundle, stop);
    run.tracker.markDocumentSaved();
    // Only a stored document may drop the layouts it was made from: after a
    // failed upload a later run still finds them.
    pageLayoutAnalyzer_->discardCachedLayouts(run.bookId);

    ProcessingOutcome outcome;
    outcome.bookId = run.bookId;
    outcome.doclingDocumentAvailable = true;
    outcome.pageLayout = run.layout.summary;
    if (!run.issues.empty()) {
        api_->reportProcessingFailures(run.bookId, run.issues, stop);
        outcome.issues = run.issues;
        return outcome;
    }
    run.tracker.enter("completion", "処理完了の保存", run.settledTitle);
    api_->complete(run.bookId, run.pageCount, stop);
    report(run.progress, PipelineProgressStage::done, run.pageCount, run.pageCount,
           localized(run.previousBundle ? "再解析完了" : "完了"));
    return outcome;
}

} // namespace tomelet
