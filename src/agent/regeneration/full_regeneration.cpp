/*
 * Runs the complete pipeline again on each selected book, either through the shared live ingestor
 * or, for a dry run, through an ingestor built for that one book over an API wrapper tied to its
 * folder. Selection and filtering come first, then the batch runner calls regenerateBook for each
 * remaining book. In a dry run the folder must exist before the API wrapper and the run log are
 * made, and the log is finished before its files are written. Errors from a book's run are caught
 * and become a failure result, so control leaves through frame.finish.
 */
#include "agent/regeneration/full_regeneration.h"

#include "agent/regeneration/book_batch.h"
#include "diagnostics/dry_run_book_directory.h"
#include "diagnostics/dry_run_ingestion_api.h"
#include "diagnostics/pipeline_run_log.h"
#include "library/library_pipeline.h"
#include "library/tomelet_content_repository.h"
#include "pagelayout/resume_cache_keeping_page_layout_analyzer.h"

namespace tomelet::TomeletAgentCLI {

namespace fs = std::filesystem;

namespace {

// The process-wide client lives on its own; the ingestors only borrow it.
std::shared_ptr<IngestionAPI> borrowed(APIClient& api) {
    // The aliasing constructor with an empty owner gives a pointer that is not null but owns
    // nothing and deletes nothing. The client must therefore outlive each ingestor built on it.
    return std::shared_ptr<IngestionAPI>(std::shared_ptr<void>{}, &api);
}

constexpr const char* kWord = "regenerate";
constexpr const char* kMessage = "Book regeneration finished";

// Issues do not make a run a failure: one issue or more gives a success with the status
// "needs-review". The caller passes `saved` because a dry run can produce a document without
// storing it.
BookRegenerationResult outcomeResult(const BookRunFrame& frame, const ProcessingOutcome& outcome, bool saved,
                                     std::optional<std::string> outputDirectory) {
    return frame.success(outcome.issues.empty() ? "completed" : "needs-review", saved, issueTexts(outcome.issues),
                         outcome.pageLayout, std::move(outputDirectory));
}

} // namespace

std::shared_ptr<PDFIngestor> makeRegenerationIngestor(
    std::shared_ptr<IngestionAPI> api, std::shared_ptr<pagelayout::DoclingPageLayoutAnalyzing> pageLayoutAnalyzer,
    MainActor& mainActor) {
    return makeLibraryIngestorWith(std::move(api), std::move(pageLayoutAnalyzer), mainActor);
}

BookRegenerationSummary regenerateBooks(const BooksCommandOptions& options, RegenerationServices& services) {
    auto selected = resolveBookSelection(options, services.repository, services.stop);
    std::vector<Book> books;
    for (auto& book : selected) {
        // Of three books whose status is initialized, not initialized and impossible to look up,
        // the last two go into the batch.
        if (options.skipV2) {
            bool initialized = false;
            try {
                initialized = services.repository.figureCatalogStatus(book.id, std::nullopt, services.stop).initialized;
            } catch (...) {
                // Unknown: regenerating it is the safe side.
            }
            if (initialized) {
                writeDiagnostic(skippedAsVersionTwoLine(book.title, book.id));
                continue;
            }
        }
        books.push_back(std::move(book));
    }
    // One analyzer serves the whole batch: the live ingestor holds it, and each dry run wraps the
    // same object.
    std::shared_ptr<pagelayout::DoclingPageLayoutAnalyzing> analyzer = pageLayoutConcurrency(options);
    auto live = makeRegenerationIngestor(borrowed(services.repository.api()), analyzer, services.mainActor);
    std::optional<fs::path> output;
    // The folder is asked for only in a dry run; an empty value is what makes regenerateBook take
    // the live path.
    if (options.isDryRun()) output = options.dryRunOutputFolder();
    return runBookBatch(
        books, options,
        [&](const Book& book, const std::string& prefix) {
            return regenerateBook(prefix, book, output, analyzer, *live, services);
        },
        *services.clock, writeDiagnostic, services.stop);
}

BookRegenerationResult regenerateBook(const std::string& prefix, const Book& book,
                                      const std::optional<fs::path>& dryRunDirectory,
                                      const std::shared_ptr<pagelayout::DoclingPageLayoutAnalyzing>& pageLayoutAnalyzer,
                                      PDFIngestor& liveIngestor, RegenerationServices& services) {
    BookRunFrame frame(prefix, book, services,
                       dryRunDirectory ? BookRunWork::regenerateDryRun : BookRunWork::regenerate);
    if (!dryRunDirectory) {
        try {
            const ProcessingOutcome outcome =
                liveIngestor.reprocessBook(book.id, book.title, true, frame.pipelineProgress(), services.stop);
            // Without a new document there is nothing to fetch, so the same flag decides the
            // refresh and the `saved` value of the result.
            if (outcome.doclingDocumentAvailable) frame.refreshLocalCopy();
            return frame.finish(outcomeResult(frame, outcome, outcome.doclingDocumentAvailable, std::nullopt), kWord,
                                kMessage);
        } catch (...) {
            // The owning pointer stays in scope through finish, which gets only a raw pointer to
            // the error.
            auto error = currentError();
            return frame.finish(frame.failure(*error), kWord, kMessage, error.get());
        }
    }

    fs::path folder;
    try {
        // An id that names no folder of its own inside the output folder
        // fails here, before anything is written.
        folder = dryRunBookDirectory(*dryRunDirectory, book.id);
        std::error_code created;
        // A folder left by an earlier dry run is not an error here, so the same output folder can
        // be used again.
        fs::create_directories(folder, created);
        if (created) throw PosixError(created.value(), "create folder " + folder.string());
    } catch (...) {
        auto error = currentError();
        return frame.finish(frame.failure(*error), kWord, kMessage, error.get());
    }

    // Held as the concrete type, since writes() is read from it after the run.
    auto api = std::make_shared<DryRunIngestionAPI>(borrowed(services.repository.api()), folder);
    auto ingestor = makeRegenerationIngestor(
        api, std::make_shared<pagelayout::ResumeCacheKeepingPageLayoutAnalyzer>(pageLayoutAnalyzer),
        services.mainActor);
    auto runLog = std::make_shared<PipelineRunLog>(folder, book.id, services.clock);
    std::optional<ProcessingOutcome> outcome;
    std::shared_ptr<const Error> failure;
    try {
        // The binding is scoped to the try block, so it is gone before the log is finished,
        // whether the run returns or throws.
        auto bound = PipelineRunLog::current.bind(runLog);
        outcome = ingestor->reprocessBook(book.id, book.title, true, frame.pipelineProgress(), services.stop);
    } catch (...) {
        failure = currentError();
    }
    runLog->finish(services.clock->wallNow());
    const auto writes = api->writes();
    if (failure) {
        try {
            runLog->writeFiles(folder, book.id, std::nullopt, failure.get(), &writes);
        } catch (...) {
            // The reprocessing error is the one to report.
        }
        return frame.finish(frame.failure(*failure), kWord, kMessage, failure.get());
    }
    try {
        // Failing to write the log files fails the book even though the pipeline succeeded. The
        // log is then finished again and written once more with the error in place of the outcome;
        // if that fails too, the first error is still the one reported.
        runLog->writeFiles(folder, book.id, outcome, nullptr, &writes);
    } catch (...) {
        auto error = currentError();
        runLog->finish(services.clock->wallNow());
        try {
            runLog->writeFiles(folder, book.id, std::nullopt, error.get(), &writes);
        } catch (...) {
        }
        return frame.finish(frame.failure(*error), kWord, kMessage, error.get());
    }
    // The outcome is set here, because a run that threw has already returned above.
    return frame.finish(outcomeResult(frame, *outcome, false, folder.string()), kWord, kMessage);
}

} // namespace tomelet::TomeletAgentCLI
