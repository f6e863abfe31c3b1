// Inputs of the document pipeline tail made the way the flows make them: a
// book on the development backend, the fixture's real conversion with its
// base document stored, and one page result per PDF page with the text of
// its text layer.
#pragma once

#include "diagnostics/activity_log.h"
#include "ingest/previous_docling_bundle.h"
#include "ingest/processing_stage_tracker.h"
#include "model/tomelet_error.h"
#include "platform/core/worker_pool.h"
#include "platform/pdf/pdf_document.h"

#include <future>

#include "pipeline_fixture.h"

namespace tomelet::testing {

// Carries everything from tailInputs to runTail. The conversion refers to a temporary directory
// that runTail removes when it ends, so that folder is gone for later uses of the same value.
struct TailInputs {
    std::string bookId;
    std::filesystem::path pdf;
    std::shared_ptr<pdf::Document> document;
    std::vector<LocalPageAnalysisResult> pages;
    LocalDoclingConversion conversion;
};

// There are two ways to run: tailInputs with runTail calls only the end of the pipeline on the
// calling thread, while onWorker runs a whole flow on a second thread. The remaining helpers build
// model values or read back what a run logged and sent.
class PipelineTailTest : public IngestPipelineTest {
protected:
    TailInputs tailInputs(const std::string& fixture = "fixtures/text-book-ja.pdf", std::int64_t vertical = 0,
                          std::int64_t horizontal = 0) {
        TailInputs in;
        in.pdf = testDataPath(fixture);
        in.document = pdf::Document::open(in.pdf);
        // The book must exist before the base document is uploaded, because the upload is filed
        // under its id.
        in.bookId = newBook(in.pdf.stem().string());
        in.conversion = docling()->convert(in.pdf, in.pdf.stem().string(), {}, {});
        api_->uploadDoclingBase(in.bookId, in.conversion);
        for (int index = 0; index < in.document->pageCount(); ++index) {
            LocalPageAnalysisResult page;
            // The document counts pages from 0 and the results from 1, so index 0 becomes page 1.
            page.pageNumber = index + 1;
            std::string text;
            // Words are joined with no separator, so "第1" followed by "章" gives "第1章".
            for (const auto& word : in.document->pageText(index)) text += word.text;
            // The structure page and the OCR page get the same text, so a step reading either one
            // sees the same content.
            page.structurePage = {page.pageNumber, text};
            page.appleOCRPage.pageNumber = page.pageNumber;
            page.appleOCRPage.width = 1240;
            page.appleOCRPage.height = 1754;
            page.appleOCRPage.text = text;
            in.pages.push_back(std::move(page));
        }
        // Both counts go on the first page alone; with 120 and 30, page 1 holds them and the
        // others keep their defaults. The check is needed because front() on an empty list is
        // undefined.
        if (!in.pages.empty()) {
            in.pages.front().verticalCharacterCount = vertical;
            in.pages.front().horizontalCharacterCount = horizontal;
        }
        return in;
    }

    // Runs the tail as a flow does; the conversion's folder goes afterwards
    // whatever happened, as the flows remove it.
    ProcessingOutcome runTail(PDFIngestor& ingestor, const TailInputs& in, ProcessingStageTracker& tracker,
                              std::shared_ptr<PreviousDoclingBundle> previous = nullptr,
                              std::vector<BookFigureUpsert> previousFigures = {}, bool skipFigures = false,
                              std::stop_token stop = {}) {
        // The destructor runs after the pipeline call has produced its result, and also when the
        // call throws. It holds a reference, which is valid because the caller's inputs outlive
        // this function.
        struct Cleanup {
            const LocalDoclingConversion& conversion;
            ~Cleanup() { conversion.removeTemporaryDirectory(); }
        } cleanup{in.conversion};
        return ingestor.completeDocumentPipeline(in.bookId, in.pdf, *in.document, in.pages, in.conversion,
                                                 previousFigures, skipFigures, std::move(previous), tracker,
                                                 recordProgress(), stop);
    }

    // Runs a flow on a thread of its own while this thread runs the main
    // actor, so progress arrives as the run goes.
    ProcessingOutcome onWorker(const std::function<ProcessingOutcome(const PDFIngestor::Progress&)>& run,
                               const std::function<void(const std::string&)>& onProgress = {}) {
        PDFIngestor::Progress progress = [this, onProgress](const PipelineProgressReport& report) {
            {
                // Reports arrive on the running flow's side while the test may read them on its
                // own thread. One lock covers both lists, so they stay in step.
                std::lock_guard lock(progressMutex_);
                progress_.push_back(report.message);
                reports_.push_back(report);
            }
            // This is called after the lock is released, so a callback may take progressMutex_
            // itself without blocking on it.
            if (onProgress) onProgress(report.message);
        };
        std::promise<ProcessingOutcome> promise;
        auto result = promise.get_future();
        auto worker = spawnThread([&] {
            try {
                promise.set_value(run(progress));
            } catch (...) {
                // Whatever the run throws is stored in the promise, so it reaches the caller
                // through get() below and does not escape the worker.
                promise.set_exception(std::current_exception());
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(8);
        while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline) {
            // The main actor is served between waits of 5 ms. Without this, a run waiting for work
            // it had posted there would not finish.
            mainActor_.runUntilIdle();
        }
        // The worker uses promise, run and progress by reference, so it must have ended before
        // this function returns.
        worker.join();
        // Runs what was posted between the last turn of the loop and the end of the worker, so the
        // caller sees the late effects too.
        mainActor_.runUntilIdle();
        // Returns the outcome or rethrows the run's exception, which is how a test can catch a
        // CancellationError.
        return result.get();
    }

    static std::vector<TomeletLogEntry> events(const std::string& bookId, const std::string& event) {
        TomeletLogQuery query;
        query.bookId = bookId;
        // The query narrows by book only and the event name is matched below, so the limit counts
        // the book's entries of every event.
        query.limit = 10000;
        std::vector<TomeletLogEntry> out;
        for (auto& entry : TomeletActivityLog::shared().entries(query)) {
            if (entry.event == event) out.push_back(std::move(entry));
        }
        return out;
    }

    // The bodies of the PATCH requests on the book, in order.
    std::vector<nlohmann::json> patches(const std::string& bookId) const {
        std::vector<nlohmann::json> out;
        for (const auto& entry : requests("PATCH", "/books/" + bookId)) {
            // A request logged without a body counts as an empty object, which keeps one element
            // per request. A body that is not JSON throws.
            out.push_back(nlohmann::json::parse(entry.value("body", std::string("{}"))));
        }
        return out;
    }

    static BookStructureDocument structure(const std::string& title, int sections) {
        BookStructureDocument document;
        document.schemaVersion = BookStructureDocument::kSchemaVersion;
        document.title = title;
        document.language = "ja";
        document.pageCount = 8;
        for (int i = 1; i <= sections; ++i) {
            BookSection section;
            section.id = "s" + std::to_string(i);
            section.title = "第" + std::to_string(i) + "章";
            // Each section covers a single page, starting at page 3: three sections take pages 3,
            // 4 and 5. With 8 pages in the document, up to six sections fit.
            section.startPage = 2 + i;
            section.endPage = 2 + i;
            section.confidence = 0.9;
            section.evidence = "目次";
            document.sections.push_back(section);
        }
        return document;
    }

    static analysis::InferredBookMetadata metadata(const std::string& title, const std::string& language = "ja") {
        analysis::InferredBookMetadata inferred;
        inferred.title = title;
        inferred.language = language;
        inferred.confidence = 0.9;
        return inferred;
    }

    // An analysis that kept no figure, with a work folder of its own.
    FigureDescriptionAnalysis noFigures() {
        FigureDescriptionAnalysis analysis;
        // The counter rises before use, so the first folder of a fixture ends in 1 and two
        // analyses in one test do not share a folder. This helper does not remove them.
        analysis.temporaryDirectory =
            std::filesystem::temp_directory_path() / ("Tomelet-FigureArtifacts-" + std::to_string(++folders_));
        std::filesystem::create_directories(analysis.temporaryDirectory);
        return analysis;
    }

    int folders_ = 0;
};

// Returns a copy of the E that f threw. If f throws another std::exception or nothing, the test is
// marked failed and the result is empty, so callers must check it before use. An exception that is
// neither E nor a std::exception passes through.
template <class E, class F>
std::optional<E> thrown(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "another error: " << e.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "nothing thrown";
    return std::nullopt;
}

} // namespace tomelet::testing
