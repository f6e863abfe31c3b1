// The processing queue's export job: the selected language model writes the
// book's polished Markdown and/or HTML export, each file is uploaded with its
// pipeline record and kept in the offline export cache, and the open windows
// are told that the book's exports changed.
#include "library/library_store.h"

#include "analysis/book_export_generator.h"
#include "diagnostics/user_facing_message.h"
#include "library/either_stop.h"
#include "platform/core/localization.h"
#include "platform/core/notification_center.h"

#include <algorithm>
#include <memory>

namespace tomelet {

namespace {

// Generation fills the bar up to 0.82 and saving the files shares out the remaining 0.18.
constexpr double kGenerationShare = 0.82;
constexpr const char* kFailureFallback = "処理を完了できませんでした。しばらくしてから、もう一度お試しください。";

// An item without formats gives an empty set, which startBookExport still hands on to the
// generator.
std::set<BookExportFormat> formatSet(const ImportQueueItem& item) {
    std::set<BookExportFormat> formats;
    if (item.exportFormats) formats.insert(item.exportFormats->begin(), item.exportFormats->end());
    return formats;
}

// "html,markdown": the raw values sorted, for the log.
std::string formatList(const std::set<BookExportFormat>& formats) {
    std::vector<std::string> names;
    for (const auto format : formats) names.push_back(format == BookExportFormat::html ? "html" : "markdown");
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ",") + name;
    return out;
}


} // namespace

// What one export job carries from step to step on the main actor.
struct LibraryStore::ExportJob {
    // A copy from the start of the job. Formats merged in later show up in the queue's own entry,
    // not here, so finishBookExports looks there.
    ImportQueueItem item;
    Book book;
    std::stop_token stop;
    Done done;
    // Formats generated so far; a format added to the item meanwhile is
    // generated before the job completes.
    std::set<BookExportFormat> generated;
    // Its temporary directory has to be removed before the bundle is replaced or dropped;
    // finishBookExports and endBookExportJob do that.
    LocalBookExportBundle bundle;
};

// Finds the book on the shelf or, failing that, on the backend, then hands the job to
// startBookExport. An item without a book ID and a failed fetch end the same way, as a failed
// entry.
void LibraryStore::runBookExportJob(const ImportQueueItem& item, std::stop_token stop, Done done) {
    auto job = std::make_shared<ExportJob>();
    job->item = item;
    job->stop = stop;
    // An empty callback becomes one that does nothing, so the endings of the job can call done
    // without testing it.
    job->done = done ? std::move(done) : Done([] {});
    const auto notDeterminable = [this, job] {
        updateQueueItem(job->item.id, [](ImportQueueItem& entry) {
            entry.state = ImportQueueItemState::failed;
            entry.message = localized("対象の本を確認できませんでした");
        });
        job->done();
    };
    if (!item.bookId) return notDeterminable();
    const auto& shelf = books.get();
    if (auto found = std::find_if(shelf.begin(), shelf.end(), [&](const Book& b) { return b.id == *item.bookId; });
        found != shelf.end()) {
        job->book = *found;
        return startBookExport(job);
    }
    await<Book>(
        [this, bookId = *item.bookId, stop](std::stop_token threads) {
            // Has to live until the call returns: its destructor unregisters the callbacks that
            // pass a stop on to the token.
            const EitherStop either(stop, threads);
            return api.fetchBook(bookId, either.token());
        },
        [this, job](Book book) {
            job->book = std::move(book);
            startBookExport(job);
        },
        [notDeterminable](std::shared_ptr<const Error>) { notDeterminable(); });
}

void LibraryStore::startBookExport(const std::shared_ptr<ExportJob>& job) {
    const auto formats = formatSet(job->item);
    logQueueEvent(TomeletLogLevel::info, "exports.started", "Queued polished book export generation started",
                  job->item.bookId, job->item.id, {{"formats", formatList(formats)}});
    generateBookExports(job, formats);
}

void LibraryStore::generateBookExports(const std::shared_ptr<ExportJob>& job, std::set<BookExportFormat> formats) {
    // Created on first use, so a generator set beforehand is kept. The local shared pointer below
    // keeps it alive for the worker even if the member is replaced.
    if (!exportGenerator) exportGenerator = std::make_shared<analysis::CodexBookExportGenerator>();
    // Recorded before the work starts. A failure ends the job anyway, and finishBookExports cannot
    // ask for the same format again, even if the generator returned no file for it.
    job->generated.insert(formats.begin(), formats.end());
    const auto generator = exportGenerator;
    auto* actor = &mainActor_;
    const auto progress = [this, actor, alive = alive_, id = job->item.id](const std::string& text, double fraction) {
        // Progress comes from the work running off the main actor, so the queue is updated through
        // a post. The actor's address was taken beforehand, so posting does not read the store,
        // and alive is checked before the store is touched.
        actor->post([this, alive, id, text, fraction] {
            if (*alive) updateQueueItemProgress(id, fraction, text);
        });
    };
    await<LocalBookExportBundle>(
        [this, generator, progress, formats, book = job->book, stop = job->stop](std::stop_token threads) {
            const EitherStop either(stop, threads);
            const auto document = content.stores().documentCache.loadDocument(book.id, content.api(), either.token());
            return generator->generate(book, document.manifest, document.data, formats, progress, either.token());
        },
        [this, job](LocalBookExportBundle bundle) {
            job->bundle = std::move(bundle);
            saveExportArtifact(job, 0);
        },
        [this, job](std::shared_ptr<const Error> error) { endBookExportJob(job, *error); });
}

// Scales the generator's fraction into its share of the bar: 0.5 becomes 0.41, and anything above
// 1 stops at 0.82.
void LibraryStore::updateQueueItemProgress(const std::string& id, double fraction, const std::string& text) {
    reportQueueItemProgress(id, std::min(fraction * kGenerationShare, kGenerationShare), text);
}

void LibraryStore::markExportSaving(ImportQueueItem& entry, std::size_t index,
                                    const std::vector<BookExportArtifact>& artifacts, BookExportFormat format) {
    // With two files the first starts at 0.82 and the second at 0.91; a single file stays at 0.82
    // until the job completes.
    const double steps = artifacts.size() >= 2 ? static_cast<double>(artifacts.size()) : 1.0;
    entry.progress = kGenerationShare + (1.0 - kGenerationShare) * static_cast<double>(index) / steps;
    entry.message = localizedFormat("%@を保存しています", {label(format)});
}

// Saves one file per call and calls itself with the next index once the upload has succeeded, so
// the files go up one after another. An index equal to the file count, which includes an empty
// bundle at 0, leads to finishBookExports.
void LibraryStore::saveExportArtifact(const std::shared_ptr<ExportJob>& job, std::size_t index) {
    const auto& artifacts = job->bundle.artifacts;
    if (index == artifacts.size()) return finishBookExports(job);
    if (job->stop.stop_requested()) return endBookExportJob(job, CancellationError());
    // Copied so that the worker does not read the job, whose bundle belongs to the main actor.
    const BookExportArtifact artifact = artifacts[index];
    updateQueueItem(job->item.id, [&](ImportQueueItem& entry) {
        markExportSaving(entry, index, artifacts, artifact.format);
    });
    await<bool>(
        [this, artifact, bookId = job->book.id, stop = job->stop](std::stop_token threads) {
            const EitherStop either(stop, threads);
            const auto manifest = content.api().uploadExport(bookId, artifact, either.token());
            // The cache takes the artifact's local file, so this has to happen before the
            // temporary directory is removed. The cache may be absent, in which case the upload
            // alone counts.
            if (auto* cache = content.stores().exportCache) cache->store(artifact.fileURL, manifest);
            return true;
        },
        [this, job, index](bool) { saveExportArtifact(job, index + 1); },
        [this, job](std::shared_ptr<const Error> error) { endBookExportJob(job, *error); });
}

void LibraryStore::finishBookExports(const std::shared_ptr<ExportJob>& job) {
    // Comes before a possible second round, whose new bundle would overwrite the path of this
    // directory and leave it on disk.
    job->bundle.removeTemporaryDirectory();
    job->bundle = {};
    // The queue merges a request for another format into this job while it
    // runs; such a format is generated before the job counts as done.
    std::set<BookExportFormat> added;
    // Reads the live entry, not the job's copy. If the job began with HTML and Markdown was merged
    // in meanwhile, generated holds HTML and only Markdown is made in the next round. An entry
    // that is gone adds nothing.
    const auto& queue = importQueue.get();
    if (auto entry = std::find_if(queue.begin(), queue.end(), [&](const auto& i) { return i.id == job->item.id; });
        entry != queue.end()) {
        for (const auto format : formatSet(*entry))
            if (!job->generated.contains(format)) added.insert(format);
    }
    if (!added.empty()) {
        if (job->stop.stop_requested()) return endBookExportJob(job, CancellationError());
        return generateBookExports(job, added);
    }
    updateQueueItem(job->item.id, [](ImportQueueItem& entry) {
        entry.progress = 1.0;
        entry.state = ImportQueueItemState::completed;
        entry.message = localized("書き出しデータの生成完了");
    });
    statusMessage = localized("書き出しデータを生成しました: ") + job->book.title;
    // Posted after the last round, when the files of every round have been uploaded.
    NotificationCenter::shared().post(kBookExportsDidChangeNotification, std::string(job->book.id));
    logQueueEvent(TomeletLogLevel::info, "exports.completed", "Polished book exports uploaded directly to cloud storage",
                  job->item.bookId, job->item.id, {{"formats", formatList(job->generated)}});
    job->done();
}

// The shared ending for errors and stops. A stop has two outcomes: a cancellation requested for
// this item removes it from the queue, while any other stop puts it back to waiting so that it can
// run again.
void LibraryStore::endBookExportJob(const std::shared_ptr<ExportJob>& job, const Error& error) {
    job->bundle.removeTemporaryDirectory();
    job->bundle = {};
    const auto& item = job->item;
    if (isCancellation(error)) {
        // Erasing tests for the request and uses it up in one step, so it cannot cancel a later
        // job with the same ID.
        if (cancelRequestedImportIDs.erase(item.id) > 0) {
            auto queue = importQueue.get();
            // item refers to the job's own copy, so its file name can still be used after the
            // entry is gone.
            std::erase_if(queue, [&](const ImportQueueItem& entry) { return entry.id == item.id; });
            importQueue = std::move(queue);
            statusMessage = localized("書き出しデータの生成を中止しました: ") + item.filename;
        } else {
            updateQueueItem(item.id, [](ImportQueueItem& entry) {
                entry.state = ImportQueueItemState::queued;
                entry.message = localized("書き出しデータ生成の待機中");
            });
        }
        return job->done();
    }
    updateQueueItem(item.id, [&](ImportQueueItem& entry) {
        entry.state = ImportQueueItemState::failed;
        entry.message = userFacingMessage(error, kFailureFallback);
    });
    statusMessage = localized("書き出しデータの生成に失敗: ") + item.filename;
    logQueueFailure(error, "exports.failed", "Queued polished book export generation failed", item.bookId, item.id,
                    {});
    job->done();
}

} // namespace tomelet
