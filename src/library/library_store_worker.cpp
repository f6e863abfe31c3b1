// The processing-queue worker and the import job it runs.
#include "library/library_store.h"

#include "diagnostics/pipeline_stage.h"
#include "diagnostics/processing_event_log.h"
#include "diagnostics/user_facing_message.h"
#include "library/pending_book_deletions.h"
#include "model/tomelet_error.h"
#include "platform/core/localization.h"
#include "platform/core/uuid.h"

#include <algorithm>

namespace tomelet {

namespace {

// The two texts a job kind shows when it starts: one for the item's own line in the queue, one put
// before the file name in the status message. Both are unlocalized keys that pass through
// localized() where they are used.
struct KindTexts {
    const char* preparing;
    const char* statusPrefix;
};

// A kind outside the listed ones gets two empty texts, never null pointers, so callers can hand
// the result to localized() without a check.
KindTexts kindTexts(ProcessingQueueItemKind kind) {
    switch (kind) {
    case ProcessingQueueItemKind::importPDF:
        return {"取込準備中", "取込中: "};
    case ProcessingQueueItemKind::reprocessBook:
        return {"再解析を準備中", "再解析中: "};
    case ProcessingQueueItemKind::regenerateBibliographicMetadata:
        return {"書誌情報の生成を準備中", "書誌情報を生成中: "};
    case ProcessingQueueItemKind::generateBookExports:
        return {"書き出しデータの生成を準備中", "書き出しデータを生成中: "};
    }
    return {"", ""};
}

// Sorted by raw value: "html" before "markdown".
std::vector<BookExportFormat> sortedFormats(const std::set<BookExportFormat>& formats) {
    // The set iterates in enumerator order, so the formats are copied out and sorted again. The
    // saved list then doesn't depend on how the enum is declared.
    std::vector<BookExportFormat> sorted(formats.begin(), formats.end());
    std::sort(sorted.begin(), sorted.end(),
              [](BookExportFormat a, BookExportFormat b) { return json::rawValue(a) < json::rawValue(b); });
    return sorted;
}

const char* kCleanupFailedText = "中止した書籍データを削除できませんでした。もう一度お試しください。";

} // namespace

// ---- the worker loop

void LibraryStore::runImportQueueWorker(std::stop_token stop) {
    // One call handles at most one item. Pause and stop are looked at here, between jobs, and the
    // end function checks the pause flag again before it starts another worker.
    if (isImportQueuePaused.get() || stop.stop_requested()) return endImportQueueWorker(stop, true);
    auto id = firstQueuedID(importQueue.get());
    if (!id) return endImportQueueWorker(stop, true);
    const auto& queue = importQueue.get();
    auto found = std::find_if(queue.begin(), queue.end(), [&](const ImportQueueItem& i) { return i.id == *id; });
    if (found == queue.end()) return endImportQueueWorker(stop, true);
    // A copy, because updateQueueItem below assigns a new list to importQueue, after which `queue`
    // and `found` can't be relied on. The job also outlives this call.
    const ImportQueueItem item = *found;

    // An import needs no runner, as runImportJob handles it. For the other kinds an empty runner
    // means nothing is registered, and the worker then ends without a restart: a new worker would
    // meet the same queued item at once and end again, over and over.
    QueueJobRunner runner;
    switch (item.kind) {
    case ProcessingQueueItemKind::importPDF:
        break;
    case ProcessingQueueItemKind::reprocessBook:
        runner = deps_.queueJobRunners.reprocessBook;
        break;
    case ProcessingQueueItemKind::regenerateBibliographicMetadata:
        runner = deps_.queueJobRunners.regenerateBibliographicMetadata;
        break;
    case ProcessingQueueItemKind::generateBookExports:
        runner = deps_.queueJobRunners.generateBookExports;
        break;
    }
    // Nothing can run this kind yet: it stays queued, and so does what
    // follows it, since list order decides.
    if (item.kind != ProcessingQueueItemKind::importPDF && !runner) return endImportQueueWorker(stop, false);

    const auto texts = kindTexts(item.kind);
    // The item leaves the queued state before its job starts, so no later search for queued work
    // can pick it a second time.
    updateQueueItem(item.id, [&](ImportQueueItem& i) {
        i.state = ImportQueueItemState::processing;
        i.progress = 0;
        i.message = localized(texts.preparing);
    });
    statusMessage = localized(texts.statusPrefix) + item.filename;

    // The next turn runs as a task of its own, so a long queue doesn't
    // deepen the stack.
    auto next = [this, alive = std::weak_ptr<bool>(alive_), stop](bool endWorker) {
        // The store may be gone by the time the posted task runs, so `alive` is checked before
        // `this` is touched. With endWorker true this worker gives way to a new one, which a job
        // ended by a stop needs because its token stays stopped. With false the same worker takes
        // the next item.
        mainActor_.post([this, alive, stop, endWorker] {
            auto strong = alive.lock();
            if (!strong || !*strong) return;
            if (endWorker)
                endImportQueueWorker(stop, true);
            else
                runImportQueueWorker(stop);
        });
    };
    // A registered runner only reports that it is finished, so the worker goes on. If a stop was
    // requested meanwhile, the first check of the next turn ends it.
    if (item.kind == ProcessingQueueItemKind::importPDF)
        runImportJob(item, stop, next);
    else
        runner(*this, item, stop, [next] { next(false); });
}

// Gives up the worker slot and, if asked, starts a new worker when unpaused work is waiting. Stop
// tokens compare equal only when they share one stop state, so a late call from an old worker
// can't clear its successor's slot.
void LibraryStore::endImportQueueWorker(std::stop_token stop, bool restart) {
    // A worker of an ended session finds another in its place, or none.
    if (!importWorker || importWorker->get_token() != stop) return;
    // The slot is emptied before a new worker is asked for, so the old one isn't taken for a
    // running worker.
    importWorker.reset();
    if (restart && !isImportQueuePaused.get() && firstQueuedID(importQueue.get())) startImportWorkerIfNeeded();
}

// Changes a copy of the list and assigns it back as a whole, which is what saves it. `change` runs
// at most once and before this returns, so callers may capture locals by reference or move from
// them. False means the item is no longer in the queue, and then nothing is assigned.
bool LibraryStore::updateQueueItem(const std::string& id, const std::function<void(ImportQueueItem&)>& change) {
    auto items = importQueue.get();
    auto found = std::find_if(items.begin(), items.end(), [&](const ImportQueueItem& i) { return i.id == id; });
    if (found == items.end()) return false;
    change(*found);
    importQueue = std::move(items);
    return true;
}

// ---- exports

void LibraryStore::enqueueBookExports(const Book& book, const std::set<BookExportFormat>& formats, bool automatic) {
    if (formats.empty()) return;
    const auto& queue = importQueue.get();
    // Only an item still waiting, running or being cancelled counts as a duplicate. A finished or
    // failed export doesn't block a new one for the same book.
    auto active = std::find_if(queue.begin(), queue.end(), [&](const ImportQueueItem& i) {
        return i.bookId == book.id && i.kind == ProcessingQueueItemKind::generateBookExports &&
               (i.state == ImportQueueItemState::queued || i.state == ImportQueueItemState::processing ||
                i.state == ImportQueueItemState::cancelling);
    });
    if (active != queue.end()) {
        // The request joins the existing item instead of adding a second. An item with html that
        // is asked for markdown ends up with html, markdown; a format named in both appears once.
        updateQueueItem(active->id, [&](ImportQueueItem& i) {
            std::set<BookExportFormat> merged(formats);
            if (i.exportFormats) merged.insert(i.exportFormats->begin(), i.exportFormats->end());
            i.exportFormats = sortedFormats(merged);
        });
        // An automatic request that finds an item already there leaves the status line alone,
        // since nobody asked for it by hand.
        if (!automatic) statusMessage = localized("この本の書き出しデータはすでに処理キューに入っています: ") + book.title;
        return;
    }
    ImportQueueItem item;
    item.id = makeUUID();
    item.kind = ProcessingQueueItemKind::generateBookExports;
    item.filename = book.title;
    item.state = ImportQueueItemState::queued;
    item.message = localized("書き出しデータ生成の待機中");
    item.bookId = book.id;
    item.exportFormats = sortedFormats(formats);
    // The new item goes to the end, behind the work already listed. `item` itself is kept for the
    // log entry below.
    auto items = importQueue.get();
    items.push_back(item);
    importQueue = std::move(items);

    // Two lists of the same formats: `raw` for the log, in raw-value order, such as
    // "html,markdown", and `names` for the user.
    std::string raw, names;
    for (auto format : *item.exportFormats) {
        if (!raw.empty()) raw += ",";
        raw += json::rawValue(format);
    }
    std::vector<std::string> labels;
    for (auto format : formats) labels.push_back(label(format));
    // Labels are sorted by their own text, so their order in the message can differ from the order
    // saved on the item.
    std::sort(labels.begin(), labels.end());
    for (const auto& l : labels) names += (names.empty() ? "" : localized("・")) + l;
    statusMessage = automatic ? localized("書き出しデータを処理キューに追加しました: ") + book.title
                              : localizedFormat("%@の生成を処理キューに追加しました", {names});
    logQueueEvent(TomeletLogLevel::info, "exports.queued", "Polished book export generation queued", book.id, item.id,
                  {{"formats", raw}});
    startImportWorkerIfNeeded();
}

// ---- activity log

void LibraryStore::logQueueEvent(TomeletLogLevel level, std::string event, std::string message,
                                 std::optional<std::string> bookId, std::optional<std::string> jobId,
                                 LogMetadata metadata) {
    activityLog_.log(level, "ingest", event, message, bookId, jobId, metadata);
}

void LibraryStore::logQueueFailure(const Error& error, std::string event, std::string message,
                                   std::optional<std::string> bookId, std::optional<std::string> jobId,
                                   LogMetadata metadata) {
    logProcessingEvent(error, TomeletLogLevel::error, "ingest", event, message, bookId, jobId, metadata,
                       activityLog_);
}

// ---- the import job

void LibraryStore::applyImportProgress(const PipelineProgressReport& report, const std::string& id) {
    // One bar for the whole import that only grows: a report of a stage
    // that ran earlier (or beside, as the page images' do) leaves the bar
    // and the line where a later one put them.
    const auto shown = pipelineProgress(report);
    // An item at 0.6 ignores a report of 0.4, text included. A report of exactly 0.6 is taken, so
    // the text can change while the bar stands still. During a cancel the bar may still grow, but
    // the line keeps its cancel text.
    updateQueueItem(id, [&](ImportQueueItem& item) {
        if (shown.fraction < item.progress) return;
        item.progress = shown.fraction;
        if (item.state != ImportQueueItemState::cancelling) item.message = shown.text;
    });
    // Logged for each report, also for those the bar ignored.
    logQueueEvent(TomeletLogLevel::debug, "import.progress", report.message, std::nullopt, id,
                  {{"completedPages", std::to_string(report.completed)}, {"totalPages", std::to_string(report.total)}});
}

// Unlike applyImportProgress, this takes the value as given, so the bar can move back. Moving the
// message is fine because updateQueueItem calls the change at most once.
void LibraryStore::reportQueueItemProgress(const std::string& id, double progress, std::string message) {
    updateQueueItem(id, [&](ImportQueueItem& item) {
        item.progress = progress;
        if (item.state != ImportQueueItemState::cancelling) item.message = std::move(message);
    });
}

// Hands the book over from createdBookId, which marks it for deletion after a restart, to bookId,
// which names it as the item's result. Leaving createdBookId set would put a finished book up for
// deletion.
void LibraryStore::finishImportedQueueItem(ImportQueueItem& item, const ProcessingOutcome& outcome) {
    item.bookId = outcome.bookId;
    item.createdBookId = std::nullopt;
    item.progress = 1.0;
    // A missing local copy of the PDF doesn't make the import fail: the item is completed and its
    // message says so. When there are issues, their summary takes the line instead.
    if (outcome.issues.empty()) {
        item.state = ImportQueueItemState::completed;
        item.message = outcome.sourceCopyStored
                           ? localized("完了")
                           : localized("完了（このコンピュータにPDFの控えを保存できませんでした。空き容量を確認してください）");
        return;
    }
    // Only the first issue fits the item's line. The list isn't empty here, so front() is valid.
    const auto& first = outcome.issues.front();
    item.state = ImportQueueItemState::needsReview;
    item.message = pipelineIssueSummary(first);
}

// Starts the import and returns; the rest runs in callbacks that share one ImportJob. The session
// and library key are taken now, because the account may change before a callback runs. Each way
// out must reach `done`, or the queue stands still: true ends the worker, false lets it go on to
// the next item.
void LibraryStore::runImportJob(const ImportQueueItem& item, std::stop_token stop,
                                std::function<void(bool endWorker)> done) {
    auto job = std::make_shared<ImportJob>();
    job->item = item;
    job->stop = stop;
    job->done = std::move(done);
    job->generation = accountGeneration_;
    job->libraryKey = content.libraryKey();
    logQueueEvent(TomeletLogLevel::info, "import.started", "Local book import started", std::nullopt, item.id,
                  fileNameLogMetadata(item.filename));
    // Without a source there is nothing to read, so the item takes the ordinary failure path and
    // the queue moves on.
    if (!item.url) {
        endImportJob(job, TomeletError::invalidResponse());
        return;
    }
    auto pipeline = deps_.importPipeline;
    if (!pipeline) {
        pipeline = [ingestor = ingestor_](const std::filesystem::path& source, const PDFIngestor::Progress& progress,
                                          std::stop_token token, const PDFIngestor::BookCreated& created) {
            return ingestor->importPDF(source, progress, token, created);
        };
    }
    // Saved with the job at once, so a restart after a kill deletes the book
    // this run made instead of leaving it half-made beside the next copy.
    PDFIngestor::BookCreated created = [this, alive = std::weak_ptr<bool>(alive_), id = item.id,
                                        generation = accountGeneration_](const std::string& bookId) {
        // The change to the queue is posted to the main actor. By then the store may be gone or
        // another account signed in, so both are checked first, `alive` before any member.
        mainActor_.post([this, alive, id, generation, bookId] {
            auto strong = alive.lock();
            if (!strong || !*strong || !isCurrent(generation)) return;
            updateQueueItem(id, [&](ImportQueueItem& i) {
                // The post can arrive after the job has ended. Without this check it would set
                // createdBookId again on an item that finishImportedQueueItem had just cleared.
                if (i.state == ImportQueueItemState::processing || i.state == ImportQueueItemState::cancelling)
                    i.createdBookId = bookId;
            });
        });
    };
    PDFIngestor::Progress progress = [this, alive = std::weak_ptr<bool>(alive_),
                                      id = item.id](const PipelineProgressReport& report) {
        auto strong = alive.lock();
        if (strong && *strong) applyImportProgress(report, id);
    };
    await<ProcessingOutcome>(
        [pipeline, source = *item.url, progress, stop, created](std::stop_token) {
            // The pipeline gets the worker's stop token, not the one await passes in, so stopping
            // the worker reaches the running import.
            return pipeline(source, progress, stop, created);
        },
        [this, job](ProcessingOutcome outcome) { importReturned(job, std::move(outcome)); },
        [this, job](std::shared_ptr<const Error> error) { endImportJob(job, *error); });
}

void LibraryStore::importReturned(const std::shared_ptr<ImportJob>& job, ProcessingOutcome outcome) {
    // From here on the book exists, and a cancel has to delete it. endImportJob decides by this
    // field whether there is a book to remove.
    job->createdBookId = outcome.bookId;
    // A stop that came after the pipeline returned: the book is deleted here.
    if (job->stop.stop_requested()) {
        endImportJob(job, CancellationError());
        return;
    }
    if (!outcome.doclingDocumentAvailable) {
        recordImportedBook(job, std::move(outcome));
        return;
    }
    // The document is fetched for the cache alone and its value is dropped. The job's stop token
    // is passed on, so a cancel can still interrupt this step.
    await<bool>(
        [&content = content, bookId = outcome.bookId, stop = job->stop](std::stop_token) {
            (void)content.stores().documentCache.doclingDocument(bookId, content.api(), stop);
            return true;
        },
        [this, job, outcome](bool) { recordImportedBook(job, outcome); },
        [this, job, outcome](std::shared_ptr<const Error> error) {
            // A cancel during the fetch isn't a cache failure: it takes the cancel path, where the
            // book just made is deleted if the user asked for the stop.
            if (isCancellation(*error)) {
                endImportJob(job, *error);
                return;
            }
            // The book is whole on the backend: finishing the job from the
            // outcome keeps its id on the item, so a retry can't import a
            // second copy. The reader fetches the document when it opens it.
            logProcessingEvent(*error, TomeletLogLevel::warning, "ingest", "import.document-cache-failed",
                               "Imported book's document could not be cached", outcome.bookId, job->item.id,
                               fileNameLogMetadata(job->item.filename), activityLog_);
            recordImportedBook(job, outcome);
        });
}

void LibraryStore::recordImportedBook(const std::shared_ptr<ImportJob>& job, ProcessingOutcome outcome) {
    // The session that started the import has ended, so its result must not be written to the
    // queue or the shelf of the present one.
    if (!isCurrent(job->generation)) {
        job->done(true);
        return;
    }
    // The books are loaded before the item is finished, because the status message wants the
    // book's title and the exports need the Book itself.
    loadBooks([this, job, outcome, alive = std::weak_ptr<bool>(alive_)] {
        auto strong = alive.lock();
        if (!strong || !*strong) return;
        const auto& item = job->item;
        // Checked again, since the account may have changed while the books were loading.
        if (!isCurrent(job->generation)) {
            job->done(true);
            return;
        }
        // The book may be absent from the loaded list. The message then falls back to the file
        // name, and no exports are queued.
        std::optional<Book> book;
        for (const auto& b : books.get())
            if (b.id == outcome.bookId) {
                book = b;
                break;
            }
        updateQueueItem(item.id, [&](ImportQueueItem& i) { finishImportedQueueItem(i, outcome); });
        const bool clean = outcome.issues.empty();
        statusMessage = localized(clean ? "取込完了: " : "要確認: ") + (book ? book->title : item.filename);
        auto metadata = fileNameLogMetadata(item.filename);
        metadata["issues"] = std::to_string(outcome.issues.size());
        if (clean)
            logQueueEvent(TomeletLogLevel::info, "import.completed", "Local book import completed", outcome.bookId,
                          item.id, metadata);
        else
            logQueueEvent(TomeletLogLevel::warning, "import.needs-review", "Local book import requires review",
                          outcome.bookId, item.id, metadata);
        // The item is already recorded, so a failed removal can't undo the import. The exports are
        // queued before `done`, so the worker's next turn can already find them. The session is
        // checked once more because the removal ran in the background.
        removeStagedSource(job, [this, job, outcome, book] {
            if (outcome.doclingDocumentAvailable && book && isCurrent(job->generation))
                enqueueBookExports(*book, {BookExportFormat::markdown, BookExportFormat::html}, true);
            job->done(false);
        });
    });
}

// Sorts the end of a run into three cases: a cancel, a cancel whose cleanup failed, and any other
// failure. The job's session decides whether the queue and status may be changed.
void LibraryStore::endImportJob(const std::shared_ptr<ImportJob>& job, const Error& error) {
    const auto& item = job->item;
    const bool current = isCurrent(job->generation);
    if (isCancellation(error)) {
        // Erasing both reads and uses up the user's request, so it can't be applied to a later run
        // of the same item.
        const bool requested = cancelRequestedImportIDs.erase(item.id) > 0;
        if (requested && current) {
            // The field is set only once the pipeline has returned. Without it there is no book
            // for this function to delete, and only the staged source and the queue item remain.
            if (!job->createdBookId) {
                finishStoppedImport(job);
                return;
            }
            // The deletion runs on a stop token of its own: the worker's
            // stop, which brought us here, must not cut it short.
            await<bool>(
                [&content = content, bookId = *job->createdBookId](std::stop_token) {
                    content.deleteBook(bookId);
                    return true;
                },
                [this, job](bool) { finishStoppedImport(job); },
                [this, job](std::shared_ptr<const Error> deletion) {
                    failCleanup(job, *deletion, *job->createdBookId);
                });
            return;
        }
        // Interrupted without the user's stop: the job waits again.
        if (current)
            updateQueueItem(item.id, [](ImportQueueItem& i) {
                i.state = ImportQueueItemState::queued;
                i.message = localized("待機中");
                // The run deleted its book before it ended.
                i.createdBookId = std::nullopt;
            });
        // The worker's stop token can't be reset, so the worker ends. A new one can take the item
        // that was just put back, unless the queue is paused.
        job->done(true);
        return;
    }
    // This error names a book that the run could not delete, so it is handled before the general
    // failure, which would offer the item as an ordinary failed import.
    if (auto cleanup = dynamic_cast<const ImportCancellationCleanupError*>(&error)) {
        failCleanup(job, error, cleanup->bookId());
        return;
    }
    // A book that exists although the run failed stays named on the item.
    std::optional<std::string> bookId = job->createdBookId;
    // An id carried by the error takes precedence over the one noted on the job.
    if (auto report = dynamic_cast<const ImportFailureReportError*>(&error)) bookId = report->bookId();
    if (current) {
        updateQueueItem(item.id, [&](ImportQueueItem& i) {
            i.state = ImportQueueItemState::failed;
            i.message = userFacingMessage(
                error, localized("処理を完了できませんでした。しばらくしてから、もう一度お試しください。"));
            // With no known book, an id already on the item is left as it is.
            if (bookId) i.bookId = bookId;
            i.createdBookId = std::nullopt;
        });
        statusMessage = localized("取込失敗: ") + item.filename;
    }
    // Logged for an ended session too, although its queue and status are left alone.
    logQueueFailure(error, "import.failed", "Local book import failed", bookId, item.id,
                    fileNameLogMetadata(item.filename));
    // One failed import doesn't hold up the items behind it.
    job->done(false);
}

// Last step of a cancel the user asked for, once no book is left to delete: the staged source goes
// first, then the item leaves the queue. If the session changed meanwhile, only the log entry is
// written.
void LibraryStore::finishStoppedImport(const std::shared_ptr<ImportJob>& job) {
    removeStagedSource(job, [this, job] {
        const auto& item = job->item;
        if (isCurrent(job->generation)) {
            auto items = importQueue.get();
            std::erase_if(items, [&](const ImportQueueItem& i) { return i.id == item.id; });
            importQueue = std::move(items);
            statusMessage = localized("キューから削除しました: ") + item.filename;
        }
        logQueueEvent(TomeletLogLevel::info, "import.cancelled", "Local book import cancelled and cleaned up",
                      job->createdBookId, item.id, fileNameLogMetadata(item.filename));
        // This path is reached through a stop, so the worker ends and a new one takes over the
        // remaining items.
        job->done(true);
    });
}

// Removes the job's staged files in the background and calls `then` whether or not that worked, so
// leftover files can't block the queue. It doesn't use the job's stop token, which has often been
// stopped by now.
void LibraryStore::removeStagedSource(const std::shared_ptr<ImportJob>& job, Done then) {
    await<bool>(
        [store = &importFileStore, id = job->item.id](std::stop_token) {
            store->removeJobDirectory(id);
            return true;
        },
        [then](bool) { then(); }, [then](std::shared_ptr<const Error>) { then(); });
}

void LibraryStore::failCleanup(const std::shared_ptr<ImportJob>& job, const Error& error, const std::string& bookId) {
    const auto& item = job->item;
    // `kept` is true only if the session is still the job's and the item was found. In that case
    // the item itself keeps the book's id, so the leftover book stays reachable from the queue.
    const bool kept = isCurrent(job->generation) && updateQueueItem(item.id, [&](ImportQueueItem& i) {
                          i.state = ImportQueueItemState::failed;
                          i.bookId = bookId;
                          i.createdBookId = std::nullopt;
                          i.message = localized(kCleanupFailedText);
                      });
    if (isCurrent(job->generation)) statusMessage = localized("中止データの削除に失敗: ") + item.filename;
    logQueueFailure(error, "import.cleanup-failed", "Cancelled import data could not be deleted", bookId, item.id,
                    fileNameLogMetadata(item.filename));
    // The queue no longer names the half-made book (a sign-out emptied it):
    // the user's next session deletes it.
    if (!kept && job->libraryKey) {
        // Uses the key saved when the job started, since another library may be open by now. The
        // list is kept in the folder of the queue file. If writing it fails, the error is dropped
        // so that the staged source is still removed and `done` is still called.
        try {
            PendingBookDeletions(importQueueStore.fileURL().parent_path(), *job->libraryKey).add(bookId);
        } catch (const Error&) {
        }
    }
    // The callback holds only the job: `error` and `bookId` are references that may be gone once
    // this function returns.
    removeStagedSource(job, [job] { job->done(true); });
}

} // namespace tomelet
