// Stage 4 of the document pipeline tail: the chapter and section structure
// from the headings and tables of contents page layout found, with the
// heading levels of the page-layout run set from it. A reprocessing whose
// analysis fails goes on with the structure its previous run stored.
#include "ingest/pdf_ingestor.h"

#include "analysis/book_structure_evidence.h"
#include "analysis/book_structure_prompt.h"
#include "analysis/section_levels.h"
#include "diagnostics/activity_log.h"
#include "diagnostics/pipeline_run_log.h"
#include "diagnostics/processing_event_log.h"
#include "ingest/document_pipeline_run.h"
#include "ingest/pipeline_issue.h"
#include "model/stored_enrichment_decoding.h"
#include "model/tomelet_error.h"
#include "platform/core/clock.h"
#include "platform/core/environment.h"
#include "platform/core/localization.h"
#include "platform/core/text.h"
#include "llm/structured_completion.h"

#include <cmath>

namespace tomelet {

namespace {

// How much of an error's description a run-log record keeps.
constexpr std::size_t kRecordedErrorCharacters = 300;

// The facts of the evidence, shared by every outcome of the record.
PipelineRunLog::StructureRecord evidenceRecord(const analysis::BookStructureEvidence& evidence, TimePoint started) {
    PipelineRunLog::StructureRecord record;
    record.headings = static_cast<std::int64_t>(evidence.headings.size());
    for (const auto& page : evidence.tableOfContents) record.tableOfContentsPages.push_back(page.page);
    record.printedPageOffset = evidence.printedPageOffset;
    record.inputCharacters =
        static_cast<std::int64_t>(text::graphemeCount(analysis::BookStructurePrompt::inputJSON(evidence)));
    record.requestBytes = static_cast<std::int64_t>(analysis::BookStructurePrompt::prompt(evidence).size());
    record.seconds = std::round(seconds(Clock::shared()->now() - started) * 10) / 10;
    return record;
}

// The previous run's structure when it can stand in: stored, readable and
// with at least one section.
std::optional<BookStructureDocument> reusableStructure(PreviousDoclingBundle* previousBundle, std::stop_token stop) {
    if (!previousBundle) return std::nullopt;
    const auto enrichment = previousBundle->loadEnrichment(stop);
    if (!enrichment) return std::nullopt;
    try {
        auto structure = decodeStoredBookStructure(*enrichment);
        if (structure.sections.empty()) return std::nullopt;
        return structure;
    } catch (const Error&) {
        // An unreadable stored structure is the same as none: the analysis
        // error, not the decoding error, ends the run.
        return std::nullopt;
    }
}

} // namespace

void PDFIngestor::settleStructure(TailRun& run, std::stop_token stop) {
    run.tracker.enter("structure-analysis", "章節構造の解析", run.pagesTarget);
    report(run.progress, PipelineProgressStage::structure, run.pageCount, run.pageCount,
           localizedFormat("%@で本文の見出しと目次から章・節構造を整理しています",
                           {llm::displayName(llm::currentBookAnalysisProvider())}));

    const auto limit = analysis::BookStructurePrompt::maximumInputCharacters(Environment::process());
    const auto evidence = analysis::BookStructureEvidence::collect(
        run.settledTitle, run.pageCount, run.ocrPages, run.layout.run.layouts, limit, run.layout.builder.get(),
        analysis::BookOutlineEntry::fromPDFOutline(run.outline, run.pageCount));
    const auto started = Clock::shared()->now();
    const auto log = run.tracker.log();
    try {
        auto structure = structureAnalyzer_->analyze(evidence, stop);
        structure.title = run.settledTitle;
        run.structure = std::move(structure);
        const auto inputJSON = analysis::BookStructurePrompt::inputJSON(evidence);
        TomeletActivityLog::shared().log(
            TomeletLogLevel::info, "ingest", "structure.analyzed", "Structure was consolidated from page-layout headings",
            run.bookId, std::nullopt,
            {{"headings", std::to_string(evidence.headings.size())},
             {"tableOfContentsPages", std::to_string(evidence.tableOfContents.size())},
             {"outlineEntries", std::to_string(evidence.outline.size())},
             {"inputCharacters", std::to_string(text::graphemeCount(inputJSON))},
             {"sections", std::to_string(run.structure.sections.size())}});
        if (log) {
            auto record = evidenceRecord(evidence, started);
            record.sections = static_cast<std::int64_t>(run.structure.sections.size());
            record.outcome = "analyzed";
            log->recordStructure(std::move(record));
        }
    } catch (...) {
        const auto error = currentError();
        throwIfCancelled(*error, stop);
        auto previous = reusableStructure(run.previousBundle.get(), stop);
        auto record = evidenceRecord(evidence, started);
        record.error = text::graphemePrefix(error->description(), kRecordedErrorCharacters);
        if (!previous) {
            if (log) {
                record.outcome = "failed";
                log->recordStructure(std::move(record));
            }
            error->rethrow();
        }
        if (log) {
            record.sections = static_cast<std::int64_t>(previous->sections.size());
            record.outcome = "reused-previous";
            log->recordStructure(std::move(record));
        }
        run.issues.push_back(makePipelineIssue(run.tracker, TomeletError::previousStructureReused(), true, true));
        logProcessingEvent(*error, TomeletLogLevel::warning, "ingest", "structure.reused-previous",
                           "Structure analysis failed; the previous structure is reused", run.bookId, std::nullopt,
                           {});
        previous->title = run.settledTitle;
        run.structure = std::move(*previous);
    }
    run.leveledRun = analysis::applyingSectionLevels(run.layout.run, run.structure, run.ocrPages);
}

} // namespace tomelet
