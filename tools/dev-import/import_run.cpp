/*
 * Drives one import of a file through the library store and turns the store's signals into printed
 * lines and one final result. start() subscribes to the signals, bootstraps the store and hands
 * over the file; from then on queue changes, error messages, a stop request and a timer all lead
 * to checkEnd(), which alone recognises the run's own job and decides from the current state
 * whether the run is over. finish() is the single exit, reached from there or from the timer's
 * stall check. done_ guards each entry after it, so the callback is called at most once.
 */
#include "import_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace tomelet::devimport {

namespace {

const char* stateName(ImportQueueItemState state) {
    switch (state) {
    case ImportQueueItemState::queued: return "queued";
    case ImportQueueItemState::processing: return "processing";
    case ImportQueueItemState::cancelling: return "cancelling";
    case ImportQueueItemState::completed: return "completed";
    case ImportQueueItemState::needsReview: return "needsReview";
    case ImportQueueItemState::failed: return "failed";
    }
    return "?";
}

const char* kindName(ProcessingQueueItemKind kind) {
    switch (kind) {
    case ProcessingQueueItemKind::importPDF: return "import";
    case ProcessingQueueItemKind::reprocessBook: return "reprocess";
    case ProcessingQueueItemKind::regenerateBibliographicMetadata: return "metadata";
    case ProcessingQueueItemKind::generateBookExports: return "exports";
    }
    return "?";
}

// A job that needs review counts as ended too: the run reports it and doesn't wait for anybody to
// review it.
bool isFinal(ImportQueueItemState state) {
    return state == ImportQueueItemState::completed || state == ImportQueueItemState::needsReview ||
           state == ImportQueueItemState::failed;
}

} // namespace

std::string progressLine(const ImportQueueItem& item) {
    // A progress that is not finite prints as 0, since converting NaN to int is undefined.
    // Rounding down keeps 100% for a progress of 1: 0.999 gives [ 99%].
    const double progress = std::isfinite(item.progress) ? std::clamp(item.progress, 0.0, 1.0) : 0.0;
    char percent[16];
    std::snprintf(percent, sizeof percent, "[%3d%%]", static_cast<int>(std::floor(progress * 100)));
    std::string line = std::string(percent) + " " + kindName(item.kind) + " " + stateName(item.state);
    if (!item.message.empty()) line += "  " + item.message;
    return line;
}

// The store, the actor and the stream are kept by reference and must outlive the run.
ImportRun::ImportRun(LibraryStore& store, MainActor& actor, std::filesystem::path file, std::ostream& out, Ended ended)
    : store_(store), actor_(actor), file_(std::move(file)), out_(out), ended_(std::move(ended)) {}

void ImportRun::start() {
    // Connected before the bootstrap, so that changes it makes to the queue are printed too.
    connections_.push_back(store_.importQueue.changed.connect([this] { queueChanged(); }));
    connections_.push_back(store_.statusMessage.changed.connect([this] {
        if (!store_.statusMessage->empty()) out_ << "status: " << store_.statusMessage.get() << std::endl;
    }));
    connections_.push_back(store_.errorMessage.changed.connect([this] {
        if (store_.errorMessage.get()) out_ << "error: " << *store_.errorMessage.get() << std::endl;
        checkEnd();
    }));
    // The session starts as the application starts it once someone is
    // signed in: the queue restored, the hand-off monitor, the shelf loaded.
    store_.didBootstrap = true;
    store_.bootstrap([this] {
        // A stop during the bootstrap has already ended the run; the file must not be queued after
        // that.
        if (done_) return;
        std::set<std::string> ids;
        for (const auto& item : store_.importQueue.get()) ids.insert(item.id);
        before_ = std::move(ids);
        // The ids are taken before the hand-over, as they tell the new job from the old ones. An
        // error left by the bootstrap is cleared because checkEnd() would take it for a refusal of
        // this file.
        store_.errorMessage = std::nullopt;
        store_.importPDFs({file_});
        checkEnd();
        tick();
    });
}

void ImportRun::tick() {
    using namespace std::chrono_literals;
    if (done_) return;
    checkEnd();
    if (done_) return;
    // A queued job with no worker running for a while will not run: the
    // queue is paused, or the worker stopped at a job of a kind it has no
    // runner for.
    const auto* item = ownItem();
    const bool stalled = item && item->state == ImportQueueItemState::queued && !store_.importWorker &&
                         !store_.isImporting.get();
    // Only ticks in a row count. The sixth stalled one, about 2.5 seconds after the first, fails
    // the run; a single tick that finds a worker starts the count again.
    idleTicks_ = stalled ? idleTicks_ + 1 : 0;
    if (idleTicks_ >= 6) {
        finish({ImportRunEnd::Kind::failed, std::nullopt,
                store_.isImportQueuePaused.get() ? "the queue is paused"
                                                 : "the queue worker does not take the job (an earlier job waits for a "
                                                   "runner this build lacks)"});
        return;
    }
    actor_.postAfter(500ms, [this] { tick(); });
}

void ImportRun::requestStop() {
    stopRequested_ = true;
    checkEnd();
}

// Looked up by id on each call: the pointer leads into the store's queue and should not be kept
// across a change of it.
const ImportQueueItem* ImportRun::ownItem() const {
    if (!itemId_) return nullptr;
    for (const auto& item : store_.importQueue.get())
        if (item.id == *itemId_) return &item;
    return nullptr;
}

void ImportRun::queueChanged() {
    for (const auto& item : store_.importQueue.get()) {
        // Jobs the queue already held and that are still to run (restored
        // from an earlier run) are shown too: the worker runs them first.
        // Jobs that ended before this run are none of its business.
        if (!isFinal(item.state)) seenActive_.insert(item.id);
        else if (!seenActive_.count(item.id)) continue;
        auto line = progressLine(item);
        // A job not printed before has an empty last line, so its first one is printed. Steps too
        // small to show, such as 0.421 to 0.428, print nothing.
        auto& last = lines_[item.id];
        if (line == last) continue;
        last = line;
        out_ << line << std::endl;
    }
    checkEnd();
}

void ImportRun::checkEnd() {
    if (done_) return;
    // The run's job is the first import whose id was not there before the hand-over. An error
    // while there is no such job means the file was refused.
    if (!itemId_ && before_) {
        for (const auto& item : store_.importQueue.get()) {
            if (item.kind == ProcessingQueueItemKind::importPDF && !before_->count(item.id)) {
                itemId_ = item.id;
                break;
            }
        }
        if (!itemId_ && store_.errorMessage.get()) {
            finish({ImportRunEnd::Kind::notQueued, std::nullopt, *store_.errorMessage.get()});
            return;
        }
    }
    if (!itemId_) {
        // Stopped before the job was queued: nothing was made.
        if (stopRequested_ && !before_) finish({ImportRunEnd::Kind::stopped, std::nullopt, {}});
        // With the file handed over but no job seen yet, a stop stays pending here and is sent as
        // a cancel once the job appears.
        return;
    }
    const auto* item = ownItem();
    // The job was in the queue once, so its absence is how a cancelled job ends; without a stop it
    // is a failure.
    if (!item) {
        finish({stopRequested_ ? ImportRunEnd::Kind::stopped : ImportRunEnd::Kind::failed, std::nullopt,
                "the job left the queue"});
        return;
    }
    if (stopRequested_ && !cancelSent_ && !isFinal(item->state)) {
        // Set before the call, so that a queue change made by the cancel can't come back here and
        // send a second one.
        cancelSent_ = true;
        store_.cancelQueueItem(item->id);
        return;
    }
    if (!isFinal(item->state)) return;
    // Done once the work the job started (its exports) is over too; the
    // user's stop doesn't wait for it.
    if (!stopRequested_ && (store_.hasActiveQueueItem() || store_.isImporting.get() || store_.importWorker)) return;
    ImportRunEnd end;
    // A stop that finds the job already ended still reports the job's own outcome.
    end.kind = item->state == ImportQueueItemState::completed     ? ImportRunEnd::Kind::completed
               : item->state == ImportQueueItemState::needsReview ? ImportRunEnd::Kind::needsReview
                                                                  : ImportRunEnd::Kind::failed;
    end.bookId = item->bookId;
    end.message = item->message;
    for (const auto& other : store_.importQueue.get()) {
        if (other.kind != ProcessingQueueItemKind::generateBookExports || other.bookId != item->bookId) continue;
        std::string formats;
        for (auto format : other.exportFormats.value_or(std::vector<BookExportFormat>{}))
            formats += (formats.empty() ? "" : ", ") + std::string(json::rawValue(format));
        end.exports.push_back(std::string(stateName(other.state)) + " (" + formats + ")");
    }
    finish(std::move(end));
}

void ImportRun::finish(ImportRunEnd end) {
    // Set first, so that anything the callback sets off, or a tick still pending, returns at once.
    done_ = true;
    connections_.clear();
    ended_(end);
}

} // namespace tomelet::devimport
