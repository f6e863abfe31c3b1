/*
 * Turns the states of import and figure items into what the queue views draw, keeping no state of
 * its own. awaitsCleanup is the rule shared by the activity, the import row and the clear button,
 * so a failed import that still has a book is treated alike in all three. Symbols and flags are
 * returned as plain values, while the status text and the button title are localized here.
 */
#include "library/processing_queue_presentation.h"

#include "platform/core/localization.h"

#include <algorithm>

namespace tomelet {

using State = ImportQueueItemState;
using FigureKind = FigureDescriptionQueue::State::Kind;

QueueActivity queueActivity(const std::vector<ImportQueueItem>& importQueue,
                            const std::vector<FigureDescriptionQueue::Item>& figureItems) {
    // The whole import queue is searched before the figures, so a running import wins over a
    // figure job wherever it stands in its list.
    for (std::size_t i = 0; i < importQueue.size(); ++i) {
        if (importQueue[i].state == State::processing || importQueue[i].state == State::cancelling)
            return {QueueActivity::Kind::importRunning, i};
    }
    for (std::size_t i = 0; i < figureItems.size(); ++i) {
        const auto kind = figureItems[i].state.kind;
        // A figure item that is only queued counts as running; a queued import doesn't.
        if (kind == FigureKind::queued || kind == FigureKind::processing) return {QueueActivity::Kind::figureRunning, i};
    }
    // Reached only when nothing runs. The index is 0 here and names no item.
    if (std::any_of(importQueue.begin(), importQueue.end(), awaitsCleanup)) return {QueueActivity::Kind::awaitingCleanup, 0};
    return {QueueActivity::Kind::paused, 0};
}

bool awaitsCleanup(const ImportQueueItem& item) { return item.isFailedImportWithBook(); }

// The values follow the struct's field order: symbol, colour, progress, retry, remove symbol,
// tooltip, remove enabled.
ImportRowAppearance importRowAppearance(const ImportQueueItem& item) {
    static constexpr const char* remove = "キューから削除";
    switch (item.state) {
    case State::queued: return {"clock", QueueColour::secondary, false, false, "trash", remove, true};
    case State::processing:
        return {"gearshape.2.fill", QueueColour::primary, true, false, "xmark.circle", "処理を中止してキューから削除", true};
    // Removal is disabled because a cancellation is already under way.
    case State::cancelling: return {"xmark.circle.fill", QueueColour::red, true, false, "trash", remove, false};
    case State::completed: return {"checkmark.circle.fill", QueueColour::green, false, false, "trash", remove, true};
    case State::needsReview:
        return {"exclamationmark.triangle.fill", QueueColour::amber, false, false, "trash", remove, true};
    // Retry is offered for each failed item, but removal only when no cleanup is awaited.
    case State::failed:
        return {"xmark.octagon.fill", QueueColour::red, false, true, "trash", remove, !awaitsCleanup(item)};
    }
    // Reached only by a value outside the enumerators; it is drawn like a queued item.
    return {"clock", QueueColour::secondary, false, false, "trash", remove, true};
}

FigureRowAppearance figureRowAppearance(const FigureDescriptionQueue::Item& item) {
    switch (item.state.kind) {
    case FigureKind::queued: return {"clock", QueueColour::secondary, false};
    // There is no symbol, so a caller must check showsSpinner or the null before drawing one.
    case FigureKind::processing: return {nullptr, QueueColour::secondary, true};
    case FigureKind::completed: return {"checkmark.circle.fill", QueueColour::green, false};
    case FigureKind::failed: return {"xmark.octagon.fill", QueueColour::red, false};
    }
    return {"clock", QueueColour::secondary, false};
}

bool pauseResumeEnabled(const std::vector<ImportQueueItem>& importQueue) {
    return std::any_of(importQueue.begin(), importQueue.end(), [](const ImportQueueItem& item) {
        return item.state == State::queued || item.state == State::processing || item.state == State::cancelling;
    });
}

bool clearFinishedEnabled(const std::vector<ImportQueueItem>& importQueue,
                          const std::vector<FigureDescriptionQueue::Item>& figureItems) {
    const bool importFinished = std::any_of(importQueue.begin(), importQueue.end(), [](const ImportQueueItem& item) {
        // Leaves out failed imports awaiting cleanup: if they are all that is left, the button
        // stays disabled.
        return item.state == State::completed || item.state == State::needsReview ||
               (item.state == State::failed && !awaitsCleanup(item));
    });
    return importFinished || std::any_of(figureItems.begin(), figureItems.end(), [](const auto& item) {
               return item.state.isFinished();
           });
}

int queuePanelHeight(const std::vector<ImportQueueItem>& importQueue,
                     const std::vector<FigureDescriptionQueue::Item>& figureItems) {
    return importQueue.empty() && figureItems.empty() ? 220 : 420;
}

// Tries the whole message first, and splits it only if that lookup changed nothing. "A: B" then
// becomes the lookup of "A", the separator and the lookup of "B".
std::string queueItemStatusText(const ImportQueueItem& item) {
    std::string shown = relocalized(item.message);
    if (shown != item.message) return shown;
    constexpr std::string_view separator = ": ";
    // Cuts at the first separator, so in "A: B: C" the second part is "B: C". A message without
    // one is returned unchanged.
    const auto cut = item.message.find(separator);
    if (cut == std::string::npos) return shown;
    return relocalized(std::string_view(item.message).substr(0, cut)) + std::string(separator) +
           relocalized(std::string_view(item.message).substr(cut + separator.size()));
}

std::string queueButtonTitle(std::int64_t unfinishedCount) {
    // %lld matches the 64-bit count.
    return localizedFormat("処理キュー %lld", {unfinishedCount});
}

const char* queueButtonSymbol(bool hasActivity) { return hasActivity ? "tray.and.arrow.down.fill" : "tray.full"; }

} // namespace tomelet
