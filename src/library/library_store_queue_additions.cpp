// What the failure review offers for a book whose processing stopped, beside
// deleting it: queue it for reprocessing, or complete it with its remaining
// steps recorded as not applicable.
#include "library/library_store.h"

#include "model/processing_results.h"
#include "platform/core/localization.h"
#include "platform/core/uuid.h"

#include <algorithm>

namespace tomelet {

void LibraryStore::queueReprocessing(const Book& book, Done done) {
    if (!done) done = [] {};
    // A queue saved by an earlier run is adopted before anything is added.
    restoreImportQueueIfNeeded([this, book, done] {
        using Kind = ProcessingQueueItemKind;
        using State = ImportQueueItemState;
        const bool alreadyQueued = std::any_of(importQueue->begin(), importQueue->end(), [&](const ImportQueueItem& i) {
            return i.bookId == book.id && (i.kind == Kind::reprocessBook || i.kind == Kind::regenerateBibliographicMetadata) &&
                   (i.state == State::queued || i.state == State::processing || i.state == State::cancelling);
        });
        if (alreadyQueued) {
            statusMessage = localized("再解析はすでに処理キューに入っています: ") + book.title;
            done();
            return;
        }
        errorMessage = std::nullopt;
        ImportQueueItem item;
        item.id = makeUUID();
        item.kind = Kind::reprocessBook;
        item.filename = book.title;
        item.state = State::queued;
        item.progress = 0;
        item.message = localized("再解析の待機中");
        item.bookId = book.id;
        auto queue = importQueue.get();
        queue.push_back(item);
        // Every assignment saves the queue.
        importQueue = std::move(queue);
        statusMessage = localized("再解析を処理キューに追加しました: ") + book.title;
        runInBackground([log = &activityLog_, bookId = book.id, jobId = item.id] {
            log->log(TomeletLogLevel::info, "ingest", "reprocess.queued", "Local book reprocessing queued", bookId, jobId);
        });
        startImportWorkerIfNeeded();
        done();
    });
}

void LibraryStore::completeSkippingRemainingSteps(const Book& book, Done done) {
    if (!done) done = [] {};
    if (isImporting.get() || hasActiveQueueItem()) {
        done();
        return;
    }
    // Only steps that may be skipped are recorded as not applicable: a book
    // whose source never arrived must not become complete without pages.
    const auto issues = processingIssues(book);
    if (std::any_of(issues.begin(), issues.end(), [](const ProcessingIssue& i) { return !i.canExclude; })) {
        auto text = localized("対象外にできない工程があるため完了できません。もう一度処理するか削除してください。");
        errorMessage = text;
        statusMessage = text;
        done();
        return;
    }
    std::vector<std::string> ids;
    for (const auto& issue : issues) ids.push_back(issue.id);

    isImporting = true;
    importProgress = 1.0;
    statusMessage = localized("対象外の工程を記録して完了しています");
    errorMessage = std::nullopt;
    const auto generation = accountGeneration_;
    await<bool>(
        [&api = api, id = book.id, ids, pageCount = book.pageCount](std::stop_token stop) {
            api.excludeProcessingIssues(id, ids, pageCount, stop);
            return true;
        },
        [this, generation, title = book.title, done](bool) {
            if (!isCurrent(generation)) {
                isImporting = false;
                done();
                return;
            }
            processingReviewBook = std::nullopt;
            loadBooks([this, generation, title, done] {
                if (isCurrent(generation)) statusMessage = localized("対象外として処理完了: ") + title;
                isImporting = false;
                startImportWorkerIfNeeded();
                done();
            });
        },
        [this, generation, done](std::shared_ptr<const Error> error) {
            if (isCurrent(generation)) showError(*error);
            isImporting = false;
            startImportWorkerIfNeeded();
            done();
        });
}

} // namespace tomelet
