/*
 * Finds the figures of a stored book again, has them described, and then ends in one of two ways:
 * without an output directory the rematerializer stores the figures, with one the images and the
 * rebuilt document go to disk. Both endings share all the work before that split, so a dry run
 * calls the analyzer just as a saving run does. The run log gets a figure summary whether there
 * were no candidates, the analyzer threw or it succeeded. Stored artifacts and analyzer images are
 * held by locals of one call, so they must be used before it returns.
 */
#include "agent/regeneration/docling_figure_restage.h"

#include "agent/regeneration/dry_run_bundle_files.h"
#include "diagnostics/dry_run_ingestion_api.h"
#include "figures/detect/book_figure_detector.h"
#include "ingest/pdf_ingestor.h"
#include "local/docling_enrichment_documents.h"
#include "model/stored_enrichment_decoding.h"
#include "model/tomelet_error.h"
#include "pagelayout/docling_figure_rematerializer.h"
#include "pagelayout/main_actor_progress.h"
#include "pagelayout/stored_docling_artifacts.h"
#include "platform/core/files.h"
#include "platform/core/localization.h"
#include "platform/core/text.h"
#include "platform/pdf/pdf_document.h"
#include "llm/structured_completion.h"

#include <map>

namespace tomelet {

namespace fs = std::filesystem;

namespace {

// Removes the analysis' image folder on every way out once it exists.
struct AnalysisFolder {
    // Empty until the analyzer has returned its directory; the destructor does nothing for an
    // empty path.
    fs::path folder;
    ~AnalysisFolder() {
        if (!folder.empty()) files::removeQuietly(folder);
    }
};

} // namespace

DoclingFigureRestage::DoclingFigureRestage(std::shared_ptr<DoclingPageRelayoutAPI> api,
                                           std::shared_ptr<LocalDoclingProcessing> docling,
                                           std::shared_ptr<FigureDescriptionAnalyzing> analyzer, RegenerationSeams seams)
    : api_(std::move(api)), docling_(std::move(docling)), analyzer_(std::move(analyzer)), seams_(std::move(seams)) {}

std::pair<DoclingFigureRestageResult, DryRunIngestionWrites> DoclingFigureRestage::run(
    const DoclingFigureRestageRequest& request, PipelineRunLog& runLog, RegenerationProgress& progress,
    std::stop_token stop) const {
    const std::string& bookId = request.bookId;
    const auto report = [&](std::int64_t completed, std::int64_t total, const std::string& message) {
        pagelayout::reportProgressOnMainActor(completed, total, message, progress, seams_.mainActor);
    };
    runLog.beginStage("source-download", "保存済みの成果物の読み込み");
    report(0, 0, localized("今のDoclingDocumentを読み込んでいます"));
    pagelayout::StoredDoclingArtifacts stored(*api_, bookId, "Refigure", stop);
    const auto ocrPages = decodeStoredStructureAndOCRPages(stored.enrichment()).second;

    SourcePDFCache& cache = seams_.sourcePDFCache ? *seams_.sourcePDFCache : SourcePDFCache::shared();
    const fs::path pdfFile = cache.sourcePDF(bookId, [&] { return api_->downloadSource(bookId, stop); });
    std::shared_ptr<pdf::Document> pdf;
    // Cancellation has its own handler ahead of the general one, so a cancelled run is not
    // reported as an invalid PDF. Other platform errors from opening the file become that single
    // error.
    try {
        pdf = pdf::Document::open(pdfFile);
    } catch (const CancellationError&) {
        throw;
    } catch (const Error&) {
        throw TomeletError::invalidPDF();
    }

    runLog.beginStage("figure-detection", "図表の検出");
    std::vector<FigureAnalysisCandidate> captions;
    for (const auto& page : ocrPages) {
        if (request.pages && !request.pages->contains(page.pageNumber)) continue;
        for (auto& figure : BookFigureDetector::captionMatches(page.pageNumber, page.lines)) {
            FigureAnalysisCandidate candidate;
            candidate.figure = std::move(figure);
            candidate.pageContext = page.text;
            captions.push_back(std::move(candidate));
        }
    }
    // Covers every stored OCR page, even with a page set, because detection also proposes figures
    // from the layout and not just from the filtered captions. If a page number occurs twice,
    // emplace keeps the first text.
    std::map<std::int64_t, std::string> pageTexts;
    for (const auto& page : ocrPages) pageTexts.emplace(page.pageNumber, page.text);
    const std::string base = files::readFile(stored.baseDocument());
    // Runs even when no caption matched, since the layout alone can yield figures. Whether there
    // is anything to describe can therefore be judged only after this call.
    auto candidates = PDFIngestor::detectFigureCandidates(captions, base, *pdf, pageTexts);
    // The layout adds the figures of every page; a page set keeps its own.
    if (request.pages) {
        // With pages {4, 5} and candidates on pages 4, 5 and 9, the one on page 9 is dropped and
        // the count below becomes 2.
        std::erase_if(candidates, [&](const FigureAnalysisCandidate& candidate) {
            return !request.pages->contains(candidate.figure.pageNumber);
        });
    }
    const auto count = static_cast<std::int64_t>(candidates.size());

    // Returns before the analyzer is called and before anything is written to the output folder,
    // so the default writes value is accurate for a dry run too.
    if (count == 0) {
        PipelineRunLog::FigureSummary summary;
        summary.outcome = "no-candidates";
        runLog.recordFigureSummary(std::move(summary));
        return {DoclingFigureRestageResult{0, 0, request.outputDirectory}, DryRunIngestionWrites{}};
    }

    runLog.beginStage("figure-description", "図表説明");
    report(0, count,
           localizedFormat("%@で図表%lld件の範囲を確認し、説明しています",
                           {llm::displayName(llm::currentBookAnalysisProvider()), count}));
    FigureDescriptionAnalysis analysis;
    // Declared outside the try block so that the folder lasts until run returns: both endings
    // below still read the analysis images.
    AnalysisFolder analysisFolder;
    try {
        analysis = analyzer_->analyze(request.title, candidates, false, stop);
        analysisFolder.folder = analysis.temporaryDirectory;
    } catch (...) {
        // Every exception lands here, cancellation included, and is rethrown unchanged once the
        // summary holds its shortened description. The cut counts graphemes, so it does not split
        // a character.
        const auto error = currentError();
        PipelineRunLog::FigureSummary summary;
        summary.candidates = count;
        summary.outcome = "failed";
        summary.error = text::graphemePrefix(error->description(), kMaximumErrorCharacters);
        runLog.recordFigureSummary(std::move(summary));
        throw;
    }
    const auto described = static_cast<std::int64_t>(analysis.figures.size());
    PipelineRunLog::FigureSummary summary;
    summary.candidates = count;
    summary.figures = described;
    summary.validationFallbacks = FigureValidationFallback::figureIdsByStage(analysis.validationFallbacks);
    summary.outcome = "described";
    runLog.recordFigureSummary(std::move(summary));
    runLog.beginStage("docling-enrichment", "DoclingDocument enrichment");

    if (!request.outputDirectory) {
        const pagelayout::DoclingFigureRematerializer rematerializer(api_, docling_, seams_.clock, seams_.mainActor);
        const auto written = rematerializer.rematerializeWithProgress(bookId, analysis.figures, analysis.images,
                                                                      progress, stop);
        // When saving, the figure count is the number of entries the rematerializer returned; the
        // dry run below reports the number the analyzer returned.
        return {DoclingFigureRestageResult{count, static_cast<std::int64_t>(written.size()), std::nullopt},
                DryRunIngestionWrites{}};
    }

    const fs::path& output = *request.outputDirectory;
    DryRunIngestionWrites writes;
    // The images are copied first because the copy yields the references that are put into the
    // figures. The enrichment is then built from those figures, so reordering these steps would
    // leave it without the references to the copied files.
    const auto copied = DryRunIngestionAPI::copyFigureImages(analysis.images, output);
    writes.figureImages = copied.fileNames;
    writes.skippedCalls = {"uploadFigureImages", "uploadDoclingBundle"};
    const auto figures = applyFigureImageReferences(copied.references, analysis.figures);
    const std::string enrichment = rebuildDoclingEnrichment(stored.enrichment(), figures, seams_.clock->wallNow());
    report(0, 0, localized("保存済みのbaseとenrichmentからDoclingDocumentを作り直しています"));
    const std::string conversion = doclingCanonicalConversion(enrichment);
    const LocalDoclingBundle& bundle =
        stored.keep(docling_->materialize(stored.baseDocument(), enrichment, conversion, {}, stop));
    copyBundleDocuments(bundle, output);
    // Set only after the documents were copied; if materializing or copying throws, no writes
    // value is returned at all.
    writes.bundleWritten = true;
    return {DoclingFigureRestageResult{count, described, output}, writes};
}

} // namespace tomelet
