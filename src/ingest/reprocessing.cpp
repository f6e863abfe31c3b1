// Reprocessing a stored book: the saved source PDF run through the pipeline
// again with the book's previous enrichment and figures at hand. Unlike an
// import, nothing is created and nothing is ever deleted: every failure after
// the backend agreed to the retry is one reported issue, and a cancellation
// ends the run with nothing reported.
#include "ingest/pdf_ingestor.h"

#include "ingest/docling_conversion_task.h"
#include "ingest/previous_docling_bundle.h"
#include "ingest/processing_stage_tracker.h"
#include "llm/provider_selection.h"
#include "llm/transient_retry.h"
#include "model/platform_texts.h"
#include "model/tomelet_error.h"
#include "platform/core/localization.h"

namespace tomelet {

ProcessingOutcome PDFIngestor::reprocessBook(const std::string& bookId, const std::string& displayName,
                                             bool describeFigures, const Progress& progress, std::stop_token stop) {
    // A provider one step gave up on is asked once by the steps after it.
    const auto outages = llm::GatewayOutages::current.bind(std::make_shared<llm::GatewayOutages>());
    api_->beginProcessingRetry(bookId, stop);
    ProcessingStageTracker tracker("source-download", "保存済みPDFの読み込み", displayName);

    std::filesystem::path source;
    std::shared_ptr<pdf::Document> document;
    try {
        source = api_->loadSourcePDF(bookId, stop);
        try {
            document = pdf::Document::open(source);
        } catch (const Error&) {
            throw TomeletError::invalidPDF();
        }
    } catch (...) {
        return failReprocess(*currentError(), tracker, bookId, stop);
    }
    // A stage of its own: a provider that can't be reached is no fault of the PDF.
    tracker.enter("provider-readiness", "AIの接続確認", llm::displayName(llm::currentBookAnalysisProvider()));
    try {
        llm::selectedStructuredCompletionProvider()->ensureReady(stop);
    } catch (...) {
        return failReprocess(*currentError(), tracker, bookId, stop);
    }

    const std::int64_t pageCount = document->pageCount();
    DoclingConversionTask conversionTask(*docling_, source, displayName, pageCount, progress, stop);
    tracker.enter("page-processing", "OCR・ページ保存", "全" + std::to_string(pageCount) + "ページ");
    report(progress, PipelineProgressStage::pages, 0, pageCount,
           localizedFormat(platformTexts::reprocessPageConcurrencyProgress,
                           {std::int64_t{processingProfile_.recognitionPageConcurrency}}));
    LocalPageBatch batch;
    try {
        batch = processPages(source, bookId, true, "ページ再解析済み", progress, stop, &conversionTask);
    } catch (...) {
        const auto error = currentError();
        conversionTask.cancelAndDiscard();
        return failReprocess(*error, tracker, bookId, stop);
    }
    if (!batch.failures.empty()) {
        conversionTask.cancelAndDiscard();
        std::vector<ProcessingIssue> issues;
        for (const auto& failure : batch.failures) issues.push_back(failure.issue);
        try {
            api_->reportProcessingFailures(bookId, issues, stop);
        } catch (...) {
            return failReprocess(*currentError(), tracker, bookId, stop);
        }
        ProcessingOutcome outcome;
        outcome.bookId = bookId;
        outcome.issues = std::move(issues);
        return outcome;
    }

    tracker.enter("docling-conversion", "Docling構造解析", displayName);
    LocalDoclingConversion conversion;
    try {
        conversion = conversionTask.take();
    } catch (...) {
        return failReprocess(*currentError(), tracker, bookId, stop);
    }

    tracker.enter("docling-base-upload", "生のDoclingDocument保存", displayName);
    try {
        api_->uploadDoclingBase(bookId, conversion, stop);
    } catch (...) {
        const auto error = currentError();
        conversion.removeTemporaryDirectory();
        return failReprocess(*error, tracker, bookId, stop);
    }

    auto previousBundle = std::make_shared<PreviousDoclingBundle>(api_, bookId);
    const auto previousFigures = previousBundle->previousFigures(stop);
    try {
        auto outcome = completeDocumentPipeline(bookId, source, *document, std::move(batch.pages), conversion, previousFigures,
                                                !describeFigures, previousBundle, tracker, progress, stop,
                                                batch.characterBoxes);
        conversion.removeTemporaryDirectory();
        return outcome;
    } catch (...) {
        const auto error = currentError();
        conversion.removeTemporaryDirectory();
        return failReprocess(*error, tracker, bookId, stop);
    }
}

} // namespace tomelet
