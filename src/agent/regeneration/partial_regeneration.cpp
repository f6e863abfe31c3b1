/*
 * Redoes a single stage for each selected book, using tools that work on the stored bundle. Each
 * command resolves its selection, builds one tool for the whole run and passes a per-book function
 * through runBooks to the batch runner. The per-book functions share a pattern: make a frame, run
 * the tool, refresh the local copy if something was saved, and turn the result or the caught error
 * into a record through frame.finish. Refigure also keeps a pipeline run log, which has to be
 * finished before its files are written. The tools borrow the API client, the Docling processor
 * and the services, so these must outlive the batch.
 */
#include "agent/regeneration/partial_regeneration.h"

#include "agent/regeneration/book_batch.h"
#include "analysis/book_structure_analyzer.h"
#include "diagnostics/dry_run_book_directory.h"
#include "diagnostics/pipeline_run_log.h"
#include "embeddings/bge_m3_embedder.h"
#include "figures/figure_description_analyzer.h"
#include "library/library_pipeline.h"
#include "library/tomelet_content_repository.h"
#include "local/local_docling_processor.h"
#include "model/platform_texts.h"
#include "model/tomelet_agent_error.h"
#include "model/tomelet_error.h"

namespace tomelet::TomeletAgentCLI {

namespace fs = std::filesystem;

namespace {

// The process-wide objects live on their own; the tools only borrow them.
template <class T>
std::shared_ptr<T> borrowed(T& object) {
    // T can be named as a base class, as in borrowed<DoclingPageRelayoutAPI>(...): the argument is
    // converted to that interface first, and the pointer then refers to the same object without
    // owning it.
    return std::shared_ptr<T>(std::shared_ptr<void>{}, &object);
}

RegenerationSeams seamsOf(RegenerationServices& services) {
    // The seams hold the address of the main actor in `services`, so a tool must not be used after
    // that actor is gone.
    return RegenerationSeams{.mainActor = &services.mainActor, .sourcePDFCache = nullptr, .clock = services.clock};
}

// No selection stays empty instead of becoming an empty set, which keeps "no choice made" apart
// from "no pages". The set also sorts and removes duplicates: 7, 3, 7 becomes 3, 7. The pages are
// kept in a local so that begin and end come from the same container.
std::optional<std::set<std::int64_t>> pageNumbers(const PageSelection& selection) {
    if (!selection) return std::nullopt;
    const auto pages = selection->pages();
    return std::set<std::int64_t>(pages.begin(), pages.end());
}

std::optional<fs::path> outputFolderOf(const BooksCommandOptions& options) {
    if (!options.isDryRun()) return std::nullopt;
    return options.dryRunOutputFolder();
}

std::optional<std::string> pathText(const std::optional<fs::path>& path) {
    if (!path) return std::nullopt;
    return path->string();
}

// Adapts the argument order: the batch runner passes the book and then the prefix, while the
// per-book functions take the prefix first. `perBook` is captured by reference, so the callback
// must not be kept after this call.
template <class PerBook>
BookRegenerationSummary runBooks(const BooksCommandOptions& options, RegenerationServices& services,
                                 const std::vector<Book>& books, PerBook perBook) {
    return runBookBatch(
        books, options, [&](const Book& book, const std::string& prefix) { return perBook(prefix, book); },
        *services.clock, writeDiagnostic, services.stop);
}

} // namespace

BookRegenerationSummary relayoutBooks(const BooksCommandOptions& options, RegenerationServices& services) {
    const auto books = resolveBookSelection(options, services.repository, services.stop);
    // Built once and const, so the books of the run share one tool and one page-layout analyzer.
    const DoclingPageRelayout tool(borrowed<DoclingPageRelayoutAPI>(services.repository.api()),
                                   borrowed<LocalDoclingProcessing>(LocalDoclingProcessor::shared()),
                                   pageLayoutConcurrency(options), seamsOf(services));
    return runBooks(options, services, books, [&](const std::string& prefix, const Book& book) {
        return relayoutBook(prefix, book, tool, options, services);
    });
}

BookRegenerationResult relayoutBook(const std::string& prefix, const Book& book, const DoclingPageRelayout& tool,
                                    const BooksCommandOptions& options, RegenerationServices& services) {
    constexpr const char* word = "relayout";
    constexpr const char* message = "Book page layout reassembly finished";
    BookRunFrame frame(prefix, book, services, BookRunWork::relayout);
    try {
        std::optional<DoclingPageRelayoutDryRun> dryRun;
        // The page choice travels inside the dry-run request, so a live run hands the tool no page
        // choice at all.
        if (options.isDryRun()) dryRun = DoclingPageRelayoutDryRun{options.dryRunOutputFolder(), pageNumbers(options.pages)};
        const auto result = tool.run(book.id, dryRun, frame.toolProgress(), services.stop);
        // An absent output directory means that the result was saved. This one field decides both
        // the refresh of the local copy and the saved flag below.
        if (!result.outputDirectory) frame.refreshLocalCopy();
        std::vector<std::string> issues;
        // A result that needs review with 3 failed pages still ends as a success: its status is
        // "needs-review" and its single issue text is built from the 3.
        if (result.needsReview) issues.push_back(TomeletError::pageLayoutIncomplete(result.summary.pagesFailed).description());
        return frame.finish(frame.success(result.needsReview ? "needs-review" : "completed", !result.outputDirectory,
                                          std::move(issues), result.summary, pathText(result.outputDirectory)),
                            word, message);
    } catch (...) {
        auto error = currentError();
        return frame.finish(frame.failure(*error), word, message, error.get());
    }
}

BookRegenerationSummary restructureBooks(const BooksCommandOptions& options, RegenerationServices& services) {
    const auto books = resolveBookSelection(options, services.repository, services.stop);
    // The structure analyzer, with its completion provider and its retry delays, is made once here
    // and shared by the books of the run.
    const DoclingStructureRebuild tool(
        borrowed<DoclingPageRelayoutAPI>(services.repository.api()),
        borrowed<LocalDoclingProcessing>(LocalDoclingProcessor::shared()),
        std::make_shared<analysis::BookStructureAnalyzer>(
            std::make_shared<analysis::SelectedProviderBookStructureCompletion>(), libraryTransientRetryDelays()),
        seamsOf(services));
    const auto output = outputFolderOf(options);
    return runBooks(options, services, books, [&](const std::string& prefix, const Book& book) {
        return restructureBook(prefix, book, tool, output, services);
    });
}

BookRegenerationResult restructureBook(const std::string& prefix, const Book& book, const DoclingStructureRebuild& tool,
                                       const std::optional<fs::path>& outputFolder, RegenerationServices& services) {
    constexpr const char* word = "restructure";
    constexpr const char* message = "Book structure rebuild finished";
    BookRunFrame frame(prefix, book, services, BookRunWork::restructure);
    try {
        // `outputFolder` belongs to the whole run; the tool works out the book's own folder below
        // it and returns that one, which is the path reported.
        const auto result = tool.run(book.id, outputFolder, frame.toolProgress(), services.stop);
        if (!result.outputDirectory) frame.refreshLocalCopy();
        // Reached only after the tool has returned, so a failed book gets no line of counts.
        frame.diagnostic(prefix + " " +
                         restructuredLine(result.headings, result.tableOfContentsPages, result.inputCharacters,
                                          result.sections));
        // This stage yields neither issues nor a page-layout summary, hence the empty list and the
        // nullopt.
        return frame.finish(frame.success("completed", !result.outputDirectory, {}, std::nullopt,
                                          pathText(result.outputDirectory)),
                            word, message);
    } catch (...) {
        auto error = currentError();
        return frame.finish(frame.failure(*error), word, message, error.get());
    }
}

BookRegenerationSummary refigureBooks(const BooksCommandOptions& options, RegenerationServices& services) {
    const auto books = resolveBookSelection(options, services.repository, services.stop);
    const DoclingFigureRestage tool(borrowed<DoclingPageRelayoutAPI>(services.repository.api()),
                                    borrowed<LocalDoclingProcessing>(LocalDoclingProcessor::shared()),
                                    std::make_shared<OpenAIFigureDescriptionAnalyzer>(), seamsOf(services));
    const auto output = outputFolderOf(options);
    return runBooks(options, services, books, [&](const std::string& prefix, const Book& book) {
        return refigureBook(prefix, book, tool, output, options, services);
    });
}

BookRegenerationResult refigureBook(const std::string& prefix, const Book& book, const DoclingFigureRestage& tool,
                                    const std::optional<fs::path>& outputFolder, const BooksCommandOptions& options,
                                    RegenerationServices& services) {
    constexpr const char* word = "refigure";
    constexpr const char* message = "Book figure restage finished";
    BookRunFrame frame(prefix, book, services, BookRunWork::refigure);
    std::optional<fs::path> folder;
    // The book's folder is worked out here and not left to the tool, because the run log and the
    // request both need it before the tool starts. In a live run it stays empty.
    try {
        // An id that names no folder of its own inside the output folder
        // fails here, before anything is written.
        if (outputFolder) folder = dryRunBookDirectory(*outputFolder, book.id);
    } catch (...) {
        auto error = currentError();
        return frame.finish(frame.failure(*error), word, message, error.get());
    }

    // The log is made for live runs too, since the tool takes it by reference; its files are
    // written only when there is a folder.
    auto runLog = std::make_shared<PipelineRunLog>(folder, book.id, services.clock);
    std::shared_ptr<const Error> failure;
    std::optional<DoclingFigureRestageResult> restaged;
    try {
        DoclingFigureRestageRequest request{.bookId = book.id,
                                            .title = book.title,
                                            .outputDirectory = folder,
                                            .pages = folder ? pageNumbers(options.pages) : std::nullopt};
        // The lambda limits the binding to the tool's run, so the log is no longer the current one
        // when it is finished on the next line.
        auto [result, writes] = [&] {
            auto bound = PipelineRunLog::current.bind(runLog);
            return tool.run(request, *runLog, frame.toolProgress(), services.stop);
        }();
        runLog->finish(services.clock->wallNow());
        if (folder) {
            // The tool returns no ProcessingOutcome, but writeFiles takes one, so a plain outcome
            // without issues is made up for it.
            ProcessingOutcome outcome{.bookId = book.id, .issues = {}, .doclingDocumentAvailable = true, .pageLayout = {}};
            runLog->writeFiles(*folder, book.id, outcome, nullptr, &writes);
        }
        // Set last, so it holds a value only if the log files were written as well. An exception
        // from writeFiles makes the book a failure although the tool had finished.
        restaged = result;
    } catch (...) {
        failure = currentError();
    }
    if (failure) {
        // This can be the second finish: if writeFiles threw above, the log had already been
        // finished once.
        runLog->finish(services.clock->wallNow());
        if (folder) {
            // The record of writes is local to the try block and lost with the exception, so an
            // empty one is passed.
            const DryRunIngestionWrites nothing;
            try {
                runLog->writeFiles(*folder, book.id, std::nullopt, failure.get(), &nothing);
            } catch (...) {
                // The run's own error is the one to report.
            }
        }
        // Unlike the other commands, a failure here carries the folder, which may already hold
        // files from the run.
        return frame.finish(frame.failure(*failure, pathText(folder)), word, message, failure.get());
    }
    // No failure means that `restaged` was assigned, so it can be read without a check.
    if (!restaged->outputDirectory) frame.refreshLocalCopy();
    frame.diagnostic(prefix + " " + refiguredLine(restaged->candidates, restaged->figures));
    return frame.finish(frame.success("completed", !restaged->outputDirectory, {}, std::nullopt,
                                      pathText(restaged->outputDirectory)),
                        word, message);
}

BookRegenerationSummary reembedBooks(const BooksCommandOptions& options, RegenerationServices& services) {
    // Before any book is looked up: without the program nothing could run.
    auto located = BGEM3Embedder::locate();
    // Must come before the tool is built, where `*located` is moved from and would be undefined if
    // empty.
    if (!located) throw TomeletAgentError::invalidArguments(platformTexts::reembedNeedsEmbeddingProgram);
    const auto books = resolveBookSelection(options, services.repository, services.stop);
    const DoclingChunkReembed tool(borrowed<DoclingRematerializationAPI>(services.repository.api()),
                                   borrowed<LocalDoclingProcessing>(LocalDoclingProcessor::shared()),
                                   std::make_shared<const BGEM3Embedder>(std::move(*located)), services.clock);
    return runBooks(options, services, books, [&](const std::string& prefix, const Book& book) {
        return reembedBook(prefix, book, tool, services);
    });
}

BookRegenerationResult reembedBook(const std::string& prefix, const Book& book, const DoclingChunkReembed& tool,
                                   RegenerationServices& services) {
    constexpr const char* word = "reembed";
    constexpr const char* message = "Book chunk embedding rebuild finished";
    BookRunFrame frame(prefix, book, services, BookRunWork::reembed);
    try {
        const auto result = tool.run(book.id, frame.toolProgress());
        // A book that already has its embeddings counts as completed but not saved: the local copy
        // is left alone and the result's saved flag is false.
        if (!result.alreadyEmbedded) frame.refreshLocalCopy();
        frame.diagnostic(prefix + " " + reembeddedLine(result.pages, result.chunks, result.alreadyEmbedded));
        return frame.finish(frame.success("completed", !result.alreadyEmbedded, {}), word, message);
    } catch (...) {
        auto error = currentError();
        return frame.finish(frame.failure(*error), word, message, error.get());
    }
}

} // namespace tomelet::TomeletAgentCLI
