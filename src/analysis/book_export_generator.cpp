/*
 * Turns a book's stored document into finished export files by asking a language model to rewrite
 * one run of pages at a time. generate cuts the pages into chunks, makes a job for each pair of
 * format and chunk, and runs the jobs in batches on a worker pool. Each job goes through runJob,
 * which calls generateChunk under a retry helper that can split the run. Accepted text is kept in
 * a map under the job's key, so the order in which jobs end has no effect on the assembled files.
 * The sources sent to the model and the finished books share one work folder, which passes to the
 * caller as the last step.
 */
#include "analysis/book_export_generator.h"

#include "agent/readmodel/docling_projection.h"
#include "agent/readmodel/document_read_index.h"
#include "analysis/book_export_prompt.h"
#include "local/batch_retry.h"
#include "model/json_writer.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/core/iso8601.h"
#include "platform/core/localization.h"
#include "platform/core/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>

namespace tomelet::analysis {

namespace fs = std::filesystem;

namespace {

// Formats in the order of their raw values: "html" before "markdown".
std::vector<BookExportFormat> ordered(const std::set<BookExportFormat>& formats) {
    // The set iterates in enumerator order, so the copy is sorted by name; the result doesn't
    // change if the enumerators are reordered.
    std::vector<BookExportFormat> out(formats.begin(), formats.end());
    std::sort(out.begin(), out.end(), [](BookExportFormat a, BookExportFormat b) {
        return book_export::rawValue(a) < book_export::rawValue(b);
    });
    return out;
}

// Turns a stop request into an exception, so cancelling unwinds the same way as a failure does.
void checkCancellation(std::stop_token stop) {
    if (stop.stop_requested()) throw CancellationError();
}

} // namespace

// The lower bound keeps loops moving: with a concurrency of 0, the batch loop in generate would
// step by 0 and never end.
CodexBookExportGenerator::CodexBookExportGenerator(std::int64_t chunkPageCount, std::int64_t maximumConcurrency,
                                                   llm::ProviderSelectionContext context)
    : chunkPageCount_(std::max<std::int64_t>(1, chunkPageCount)),
      maximumConcurrency_(std::max<std::int64_t>(1, maximumConcurrency)), context_(std::move(context)) {}

std::vector<std::vector<std::int64_t>> CodexBookExportGenerator::pageChunks(std::int64_t pageCount,
                                                                            std::int64_t chunkPageCount) {
    // Raised here as well because a static call doesn't pass through the constructor, and a step
    // of 0 would loop forever.
    chunkPageCount = std::max<std::int64_t>(1, chunkPageCount);
    std::vector<std::vector<std::int64_t>> chunks;
    // 30 pages at 12 per chunk start at 1, 13 and 25 and give 1–12, 13–24 and 25–30, the last cut
    // short by the min. A page count below 1 gives no chunks.
    for (std::int64_t start = 1; start <= pageCount; start += chunkPageCount) {
        std::vector<std::int64_t> chunk;
        for (std::int64_t page = start; page <= std::min(start + chunkPageCount - 1, pageCount); ++page)
            chunk.push_back(page);
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

std::string CodexBookExportGenerator::generateChunk(BookExportFormat format, const std::vector<std::int64_t>& pages,
                                                    const Book& book, const nlohmann::json& document,
                                                    const fs::path& workFolder, std::stop_token stop) const {
    checkCancellation(stop);
    // The name holds the format and the page range, so jobs running at once, and the halves of a
    // split run, don't overwrite each other's source in the shared folder. Repeating the same run
    // rewrites the same file.
    const std::string fileName = book_export::sourceFileName(format, pages);
    const fs::path source = workFolder / fileName;
    files::writeFileAtomically(source, book_export::sourceProjection(book, document, pages), fs::perms(0600));
    const auto provider = llm::selectedStructuredCompletionProvider(context_);
    llm::StructuredCompletionRequest request;
    request.workingDirectory = workFolder;
    // The prompt gives only the bare file name, which fits the working directory set above.
    request.prompt = book_export::chunkPrompt(format, pages, fileName, book.title);
    request.attachmentURLs = {source};
    request.outputSchema = book_export::outputSchema();
    request.developerInstructions = std::string(book_export::developerInstructions());
    const std::string answer = provider->complete(request, stop);
    // A rejected answer leaves here as invalidBookExport, the one case runJob retries and splits
    // on; the retry depends on that case being kept.
    return book_export::acceptedContent(answer, format, pages);
}

std::string CodexBookExportGenerator::runJob(const Job& job, const Book& book, const nlohmann::json& document,
                                             const fs::path& workFolder, std::stop_token stop) const {
    const std::function<std::vector<std::string>(std::span<const std::int64_t>)> operation =
        [&](std::span<const std::int64_t> run) {
            const std::vector<std::int64_t> pages(run.begin(), run.end());
            // The helper expects a list of results, but a run yields a single text however many
            // pages it covers.
            return std::vector<std::string>{generateChunk(job.format, pages, book, document, workFolder, stop)};
        };
    // A run of pages 1–12 rejected twice is tried again as two halves, 1–6 and 7–12, so contents
    // holds one text for each run that was accepted in the end.
    const auto contents = retryBatchBySplitting<std::int64_t, std::string>(
        std::span<const std::int64_t>(job.pages), 2, {}, operation,
        splittingOn(TomeletError::Case::invalidBookExport));
    // The joined text is in page order only if the helper returns the pieces in that order. The
    // empty line keeps the last Markdown block of one piece from merging with the first of the
    // next.
    std::string joined;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        if (i) joined += "\n\n";
        joined += contents[i];
    }
    return joined;
}

// The order of the entries below doesn't matter, because nlohmann::json sorts object keys by
// default. chunkPageCount and chunkCount describe the planned chunks; runs split after a rejection
// don't show in them.
std::string CodexBookExportGenerator::pipelineRecord(BookExportFormat format, const llm::ProviderIdentity& identity,
                                                     const std::string& sourceDocumentSha256,
                                                     std::int64_t chunkPageCount, std::int64_t chunkCount,
                                                     const std::string& generatedAt) {
    const nlohmann::json record{{"schemaVersion", "tomelet.export.v1"},
                                {"executionLocation", "local-mac"},
                                {"source", "docling+llm"},
                                {"format", book_export::rawValue(format)},
                                {"provider", identity.provider},
                                {"model", identity.model},
                                {"reasoningEffort", identity.reasoningEffort.value_or("default")},
                                {"sourceDocumentSha256", sourceDocumentSha256},
                                {"chunkPageCount", chunkPageCount},
                                {"chunkCount", chunkCount},
                                {"generatedAt", generatedAt}};
    return json::write(record);
}

LocalBookExportBundle CodexBookExportGenerator::generate(const Book& book, const BookDocumentManifest& documentManifest,
                                                         std::string_view documentData,
                                                         const std::set<BookExportFormat>& formats,
                                                         const Progress& progress, std::stop_token stop) {
    // An empty std::function throws when called, so a caller may pass no progress callback.
    const auto report = [&](const std::string& text, double fraction) {
        if (progress) progress(text, fraction);
    };
    if (formats.empty()) throw TomeletError::invalidBookExport();
    // The pages' Markdown reads no recognised characters nor page layouts:
    // parsed, they took several times the rest of a long book's document,
    // and a 1,000-page book's export twice the memory of its 300-page one.
    const nlohmann::json document = readingDocument(documentData);
    // The larger count wins, so pages known only to the document or only to the book record are
    // still requested.
    const std::int64_t pageCount = std::max(TomeletDoclingProjection::pageCount(document), book.pageCount);
    if (pageCount < 1) throw TomeletError::invalidBookExport();

    // Asked before the work folder exists and before any request, so a provider that isn't ready
    // fails early. The same object later supplies the identity for the pipeline records.
    const auto readinessProvider = llm::selectedStructuredCompletionProvider(context_);
    readinessProvider->ensureReady(stop);

    files::WorkFolder folder("export");
    const fs::path workFolder = folder.path();
    const auto chunks = pageChunks(pageCount, chunkPageCount_);
    const auto formatOrder = ordered(formats);
    // Jobs are grouped by format: 30 pages in chunks of 12 with both formats make 6 jobs, the
    // three HTML ones first.
    std::vector<Job> jobs;
    for (const auto format : formatOrder) {
        for (const auto& chunk : chunks) jobs.push_back({format, chunk});
    }
    report(localized("書き出しデータを準備中"), 0);

    std::map<std::string, std::string> results;
    std::size_t completed = 0;
    // The pool is as large as a batch, so each job of a batch can have its own worker.
    WorkerPool pool(static_cast<std::size_t>(maximumConcurrency_));
    // Six jobs at a concurrency of 4 run as 0–3 and then 4–5; the second batch starts only when
    // the whole first one has ended.
    for (std::size_t start = 0; start < jobs.size(); start += static_cast<std::size_t>(maximumConcurrency_)) {
        checkCancellation(stop);
        const std::size_t end = std::min(jobs.size(), start + static_cast<std::size_t>(maximumConcurrency_));

        // One batch: the jobs run at once; the first failure stops the others.
        struct Finished {
            std::size_t job = 0;
            std::string content;
        };
        std::mutex mutex;
        std::condition_variable finishedChanged;
        std::vector<Finished> finished;
        std::size_t ended = 0;
        std::exception_ptr failure;
        std::stop_source batchStop;
        // Passes the caller's stop on to this batch, while a failure inside the batch stops only
        // batchStop. Declared after batchStop so that it is destroyed first and its callback can't
        // reach a dead object.
        std::stop_callback forwardStop(stop, [&batchStop] { batchStop.request_stop(); });
        // index is captured by value because the loop changes it; everything else is captured by
        // reference, which holds only because this thread waits for the batch before those locals
        // go away.
        for (std::size_t index = start; index < end; ++index) {
            (void)pool.submit([&, index] {
                std::optional<std::string> content;
                std::exception_ptr error;
                // Nothing may escape the task: a job that left without raising ended would keep
                // the wait below from ever finishing.
                try {
                    content = runJob(jobs[index], book, document, workFolder, batchStop.get_token());
                } catch (...) {
                    error = std::current_exception();
                }
                std::lock_guard lock(mutex);
                if (content) {
                    finished.push_back({index, std::move(*content)});
                } else if (!failure) {
                    // Only the first failure is kept. Those that follow are often just the
                    // cancellations this stop request causes, and would hide the real reason.
                    failure = error;
                    batchStop.request_stop();
                }
                ++ended;
                // Notified while the lock is held, so the waiting thread can't return and destroy
                // the condition variable during the call.
                finishedChanged.notify_all();
            });
        }
        {
            std::unique_lock lock(mutex);
            // ended counts failed jobs too, so a failure also waits for the whole batch; the jobs
            // still use this frame's locals until then.
            finishedChanged.wait(lock, [&] { return ended == end - start; });
        }
        if (failure) std::rethrow_exception(failure);
        // finished is in order of completion, so each entry carries its job index. Reporting from
        // here keeps the callback on the generating thread, and progress therefore moves in
        // bursts, one batch at a time.
        for (auto& result : finished) {
            const Job& job = jobs[result.job];
            results[book_export::jobKey(job.format, job.pages)] = std::move(result.content);
            ++completed;
            report(localizedFormat("%@を整えています（%lld/%lld）",
                                   {label(job.format), static_cast<std::int64_t>(completed),
                                    static_cast<std::int64_t>(jobs.size())}),
                   static_cast<double>(completed) / static_cast<double>(std::max<std::size_t>(jobs.size(), 1)));
        }
    }

    const auto identity = readinessProvider->identity();
    LocalBookExportBundle bundle;
    for (const auto format : formatOrder) {
        std::vector<std::string> fragments;
        for (const auto& chunk : chunks) {
            if (auto found = results.find(book_export::jobKey(format, chunk)); found != results.end())
                fragments.push_back(found->second);
        }
        // A gap would silently drop pages from the book, so a missing chunk fails the export.
        if (fragments.size() != chunks.size()) throw TomeletError::invalidBookExport();
        const std::string text = format == BookExportFormat::html
                                     ? book_export::htmlDocument(book.title, fragments, book.language)
                                     : book_export::markdownDocument(book.title, fragments);
        const fs::path file = workFolder / ("book." + fileExtension(format));
        files::writeFileAtomically(file, text, fs::perms(0600));
        BookExportArtifact artifact;
        artifact.format = format;
        artifact.fileURL = file;
        artifact.sourceDocumentSha256 = documentManifest.documentSha256;
        artifact.pipeline =
            pipelineRecord(format, identity, documentManifest.documentSha256, chunkPageCount_,
                           static_cast<std::int64_t>(chunks.size()), iso8601(std::chrono::system_clock::now()));
        bundle.artifacts.push_back(std::move(artifact));
    }
    report(localized("書き出しデータを生成しました"), 1);
    // Released only after every file is written; until then an exception leaves the folder with
    // its WorkFolder owner.
    bundle.temporaryDirectory = folder.release();
    return bundle;
}

} // namespace tomelet::analysis
