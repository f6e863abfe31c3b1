// The processing queue's two jobs that run a stored book through the
// ingestor again: regenerating its bibliographic metadata, and reprocessing
// it from its saved source (after which its exports are queued).
#include "library/library_store.h"

#include "diagnostics/pipeline_stage.h"
#include "diagnostics/user_facing_message.h"
#include "library/either_stop.h"
#include "platform/core/localization.h"
#include "platform/core/notification_center.h"

#include <algorithm>

namespace tomelet {

namespace {

// Handed to userFacingMessage as the fallback text when either job fails.
constexpr const char* kFailureFallback = "処理を完了できませんでした。しばらくしてから、もう一度お試しください。";

// The texts and log events of one of the two jobs.
struct JobTexts {
    // Event names and log messages go to the log as they are; the last three texts are localized
    // before they are shown.
    const char* started;
    const char* startedMessage;
    const char* cancelled;
    const char* cancelledMessage;
    const char* failed;
    const char* failedMessage;
    // Ends in a colon and a space because the item's file name is appended to it, as with
    // failureStatus.
    const char* stoppedStatus;
    // The row's message when a job was cancelled but its item goes back to waiting.
    const char* waiting;
    const char* failureStatus;
};

constexpr JobTexts kMetadataTexts{"bibliographic-metadata.started",
                                  "Queued bibliographic metadata generation started",
                                  "bibliographic-metadata.cancelled",
                                  "Queued bibliographic metadata generation cancelled",
                                  "bibliographic-metadata.failed",
                                  "Queued bibliographic metadata generation failed",
                                  "書誌情報の生成を中止しました: ",
                                  "書誌情報生成の待機中",
                                  "書誌情報の生成に失敗: "};

constexpr JobTexts kReprocessTexts{"reprocess.started",
                                   "Queued local book reprocessing started",
                                   "reprocess.cancelled",
                                   "Queued local book reprocessing cancelled",
                                   "reprocess.failed",
                                   "Queued local book reprocessing failed",
                                   "再解析を中止しました: ",
                                   "再解析の待機中",
                                   "再解析失敗: "};

// A total of zero gives an empty bar instead of a division by zero; 3 of 4 gives 0.75.
double fractionOf(std::int64_t completed, std::int64_t total) {
    return total == 0 ? 0.0 : static_cast<double>(completed) / static_cast<double>(total);
}

} // namespace

// Both jobs' failure callbacks end here, and `metadata` only picks the texts. There are three
// endings: a cancellation requested for this item removes it, another cancellation puts it back in
// the queue, and a different error leaves it in the list as failed.
void LibraryStore::endPipelineQueueJob(const ImportQueueItem& item, const Error& error, bool metadata) {
    const JobTexts& texts = metadata ? kMetadataTexts : kReprocessTexts;
    if (isCancellation(error)) {
        // The erase both tests for the request and uses it up, so a later job with the same id
        // isn't taken for a cancelled one.
        if (cancelRequestedImportIDs.erase(item.id) > 0) {
            auto queue = importQueue.get();
            std::erase_if(queue, [&](const ImportQueueItem& entry) { return entry.id == item.id; });
            importQueue = std::move(queue);
            statusMessage = localized(texts.stoppedStatus) + item.filename;
            logQueueEvent(TomeletLogLevel::info, texts.cancelled, texts.cancelledMessage, item.bookId, item.id, {});
        } else {
            // No request names this item, so the work itself is still wanted: it waits as queued
            // and can run again. The status line and the log stay untouched.
            updateQueueItem(item.id, [&](ImportQueueItem& entry) {
                entry.state = ImportQueueItemState::queued;
                entry.message = localized(texts.waiting);
            });
        }
        return;
    }
    // The failed item stays in the queue with its reason.
    updateQueueItem(item.id, [&](ImportQueueItem& entry) {
        entry.state = ImportQueueItemState::failed;
        entry.message = userFacingMessage(error, kFailureFallback);
    });
    statusMessage = localized(texts.failureStatus) + item.filename;
    logQueueFailure(error, texts.failed, texts.failedMessage, item.bookId, item.id, {});
}

// ---- bibliographic metadata

void LibraryStore::applyBibliographicMetadataProgress(const PipelineProgressReport& report, const std::string& id,
                                                      const std::optional<std::string>& bookId) {
    // The job is this one part: its bar is the part's own count.
    reportQueueItemProgress(id, fractionOf(report.completed, report.total), pipelineProgress(report).text);
    // The log gets the report's own message, while the row shows the text worked out by
    // pipelineProgress.
    logQueueEvent(TomeletLogLevel::debug, "bibliographic-metadata.progress", report.message, bookId, id, {});
}

// Checks the item, runs the ingestor through await, then reloads the shelf before marking the item
// completed. `done` is called at the end of each path: after the missing-book exit, after the
// reload, or after endPipelineQueueJob has recorded the error.
void LibraryStore::runBibliographicMetadataJob(const ImportQueueItem& item, std::stop_token stop, Done done) {
    // An empty callback becomes one that does nothing, so the paths below can call it unchecked.
    if (!done) done = [] {};
    // The work below dereferences bookId, so an item without one fails here before the ingestor is
    // asked.
    if (!item.bookId) {
        updateQueueItem(item.id, [](ImportQueueItem& entry) {
            entry.state = ImportQueueItemState::failed;
            entry.message = localized("対象の本を確認できませんでした");
        });
        return done();
    }
    logQueueEvent(TomeletLogLevel::info, kMetadataTexts.started, kMetadataTexts.startedMessage, item.bookId, item.id,
                  {});
    // Taken out as a plain pointer so that the progress callback can post without reading a member
    // through `this`.
    auto* actor = &mainActor_;
    // Copies the ids instead of referring to `item`, since reports come in after this method has
    // returned.
    const PDFIngestor::Progress progress = [this, actor, alive = alive_, id = item.id,
                                            bookId = item.bookId](const PipelineProgressReport& report) {
        actor->post([this, alive, id, bookId, report] {
            // The flag is read when the posted step runs, not when it is posted: a report still
            // waiting when the flag turned false is dropped before `this` is used.
            if (*alive) applyBibliographicMetadataProgress(report, id, bookId);
        });
    };
    // The first function does the ingestor's work; the other two take its result or its error and
    // update the queue.
    await<Book>(
        [ingestor = ingestor_, bookId = *item.bookId, progress, job = stop](std::stop_token threads) {
            // Joins the job's token with the one await supplies, so the ingestor and the check
            // after it watch a single token. `either` stays in scope for the whole call.
            const EitherStop either(job, threads);
            const auto stop = either.token();
            Book updated = ingestor->generateBibliographicMetadata(bookId, progress, stop);
            // Nothing of a job stopped meanwhile is shown, though the
            // service already holds the new record.
            if (stop.stop_requested()) throw CancellationError();
            return updated;
        },
        [this, item, done](Book updated) {
            // The item is completed inside the reload's callback, so the row doesn't report
            // success before the reload has finished.
            loadBooks([this, item, done, updated] {
                updateQueueItem(item.id, [](ImportQueueItem& entry) {
                    entry.progress = 1.0;
                    entry.state = ImportQueueItemState::completed;
                    entry.message = localized("書誌情報の生成完了");
                });
                statusMessage = localized("書誌情報を生成しました: ") + updated.title;
                // Carries the record the ingestor returned, not the shelf's entry.
                NotificationCenter::shared().post(kBibliographicMetadataDidChangeNotification, updated);
                logQueueEvent(TomeletLogLevel::info, "bibliographic-metadata.completed",
                              "Queued bibliographic metadata generation completed", item.bookId, item.id, {});
                done();
            });
        },
        [this, item, done](std::shared_ptr<const Error> error) {
            // `true` picks the metadata texts. The item's state is settled before `done` runs.
            endPipelineQueueJob(item, *error, true);
            done();
        });
}

// ---- reprocessing

void LibraryStore::applyReprocessProgress(const PipelineProgressReport& report, const std::string& id,
                                          const std::optional<std::string>& bookId) {
    // One bar for the whole run that only grows, as an import's.
    const auto shown = pipelineProgress(report);
    // A report behind the bar is ignored whole, its text included; an equal one still updates the
    // text. With the item at 0.40, a report of 0.35 changes nothing, and another of 0.40 replaces
    // only the message.
    updateQueueItem(id, [&](ImportQueueItem& item) {
        if (shown.fraction < item.progress) return;
        item.progress = shown.fraction;
        // A cancelling item keeps its message, though its bar may still advance.
        if (item.state != ImportQueueItemState::cancelling) item.message = shown.text;
    });
    // Logged even when the row ignored the report as too low.
    logQueueEvent(TomeletLogLevel::debug, "reprocess.progress", report.message, bookId, id,
                  {{"completedPages", std::to_string(report.completed)}, {"totalPages", std::to_string(report.total)}});
}

// Sets the final state from the outcome alone. One issue is enough for needsReview, and only the
// first is summarized in the row; the full count goes to the log in runReprocessJob.
void LibraryStore::finishReprocessedQueueItem(ImportQueueItem& entry, const ProcessingOutcome& outcome) {
    // The run is over in both cases, so the bar is full even when a review is needed.
    entry.progress = 1.0;
    if (!outcome.issues.empty()) {
        const auto& first = outcome.issues.front();
        entry.state = ImportQueueItemState::needsReview;
        entry.message = pipelineIssueSummary(first);
    } else {
        entry.state = ImportQueueItemState::completed;
        entry.message = localized("再解析完了");
    }
}

// Follows the same path as runBibliographicMetadataJob, with two additions: the cached document is
// refreshed after the ingestor's work, and exports are queued once the shelf has been reloaded.
void LibraryStore::runReprocessJob(const ImportQueueItem& item, std::stop_token stop, Done done) {
    if (!done) done = [] {};
    if (!item.bookId) {
        updateQueueItem(item.id, [](ImportQueueItem& entry) {
            entry.state = ImportQueueItemState::failed;
            entry.message = localized("再解析する本を確認できませんでした");
        });
        return done();
    }
    logQueueEvent(TomeletLogLevel::info, kReprocessTexts.started, kReprocessTexts.startedMessage, item.bookId,
                  item.id, {});
    auto* actor = &mainActor_;
    // Same hand-over as in the metadata job: reports are posted to the main actor and dropped
    // there once the alive flag is false.
    const PDFIngestor::Progress progress = [this, actor, alive = alive_, id = item.id,
                                            bookId = item.bookId](const PipelineProgressReport& report) {
        actor->post([this, alive, id, bookId, report] {
            if (*alive) applyReprocessProgress(report, id, bookId);
        });
    };
    // Carries a failed refresh beside the outcome, so it can be logged without turning the job
    // into a failure.
    struct Reprocessed {
        ProcessingOutcome outcome;
        std::shared_ptr<const Error> refreshFailure;
    };
    await<Reprocessed>(
        [this, ingestor = ingestor_, bookId = *item.bookId, name = item.filename, progress,
         job = stop](std::stop_token threads) {
            const EitherStop either(job, threads);
            const auto stop = either.token();
            Reprocessed result;
            result.outcome = ingestor->reprocessBook(bookId, name, true, progress, stop);
            // A stop that arrived during the reprocessing ends the job as cancelled, before the
            // refresh starts.
            if (stop.stop_requested()) throw CancellationError();
            // Refresh the local copy of the document the reprocessing stored.
            // Its failure doesn't undo the reprocessing: the item still ends
            // from the outcome, and the reader fetches the document later.
            try {
                // The returned document is discarded; the call is made for its effect on the
                // cache.
                content.stores().documentCache.doclingDocument(result.outcome.bookId, content.api(), stop);
            } catch (const CancellationError&) {
                // Must come before the general handler, which would otherwise record a
                // cancellation as a refresh failure and let the job complete.
                throw;
            } catch (...) {
                // A stopped request may surface as some other error, so with a stop requested it
                // counts as a cancellation too.
                if (stop.stop_requested()) throw CancellationError();
                result.refreshFailure = currentError();
            }
            return result;
        },
        [this, item, done](Reprocessed result) {
            // Only the error's domain and code are logged; the row and the status line don't
            // mention it.
            if (const auto& failure = result.refreshFailure)
                logQueueEvent(TomeletLogLevel::warning, "reprocess.document-refresh-failed",
                              "The reprocessed book's DoclingDocument could not be refreshed", item.bookId, item.id,
                              {{"errorDomain", failure->domain()}, {"errorCode", std::to_string(failure->code())}});
            loadBooks([this, item, done, outcome = std::move(result.outcome)] {
                updateQueueItem(item.id, [&](ImportQueueItem& entry) { finishReprocessedQueueItem(entry, outcome); });
                const auto& shelf = books.get();
                // Looked up after the reload, so the review and the exports use the book's
                // reloaded record.
                const auto found = std::find_if(shelf.begin(), shelf.end(),
                                                [&](const Book& b) { return b.id == outcome.bookId; });
                // A copy, so the steps below don't depend on a position in the published list.
                const std::optional<Book> book = found == shelf.end() ? std::nullopt : std::optional<Book>(*found);
                // Opening the review takes both an issue and a book found on the shelf; otherwise
                // a review book set earlier is cleared.
                if (book && !outcome.issues.empty()) {
                    processingReviewBook = *book;
                    statusMessage = localized("処理結果を確認: ") + item.filename;
                } else {
                    processingReviewBook = std::nullopt;
                    statusMessage = localized("再解析完了: ") + item.filename;
                }
                const std::string issues = std::to_string(outcome.issues.size());
                // Depends on the issues alone, whether or not the book was found.
                if (!outcome.issues.empty())
                    logQueueEvent(TomeletLogLevel::warning, "reprocess.needs-review",
                                  "Queued local book reprocessing requires review", item.bookId, item.id,
                                  {{"issues", issues}});
                else
                    logQueueEvent(TomeletLogLevel::info, "reprocess.completed",
                                  "Queued local book reprocessing completed", item.bookId, item.id,
                                  {{"issues", issues}});
                // Exports are queued even when issues were found, but not for a book missing from
                // the reloaded shelf.
                if (book) enqueueBookExports(*book, {BookExportFormat::markdown, BookExportFormat::html}, true);
                done();
            });
        },
        [this, item, done](std::shared_ptr<const Error> error) {
            // `false` picks the reprocessing texts.
            endPipelineQueueJob(item, *error, false);
            done();
        });
}

} // namespace tomelet
