// What the processing-queue views show, worked out from the two queues'
// published state: the status bar's current activity, the look and the
// buttons of each import row, the panel's enabled buttons and height, and
// the queue button's count and symbol. Pure functions; the widgets only draw
// the result.
#pragma once

#include "library/figure_description_queue.h"
#include "model/processing_queue_item.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

// The status bar's left part: the first case that applies.
struct QueueActivity {
    enum class Kind {
        importRunning,   // an import job processing or cancelling: its progress, file name and message
        figureRunning,   // a figure job queued or processing: a spinner, its title and status text
        awaitingCleanup, // a failed import still owning a book: the red warning
        paused,          // nothing runs
    };
    Kind kind = Kind::paused;
    // The job of importRunning, the item of figureRunning (indexes into the
    // lists the activity was worked out from).
    std::size_t index = 0;
};

QueueActivity queueActivity(const std::vector<ImportQueueItem>& importQueue,
                            const std::vector<FigureDescriptionQueue::Item>& figureItems);

enum class QueueColour { primary, secondary, red, green, amber };

struct ImportRowAppearance {
    const char* symbol;
    QueueColour colour;
    bool showsProgress;
    bool offersRetry;
    const char* removeSymbol;
    const char* removeTooltip;  // the Japanese key
    bool removeEnabled;
};

// A failed import whose book still exists on the backend can be neither
// removed nor cleared until its cleanup is retried.
bool awaitsCleanup(const ImportQueueItem& item);
ImportRowAppearance importRowAppearance(const ImportQueueItem& item);

struct FigureRowAppearance {
    const char* symbol;  // none for the spinner of a running job
    QueueColour colour;
    bool showsSpinner;
};
FigureRowAppearance figureRowAppearance(const FigureDescriptionQueue::Item& item);

// Pause/resume acts only while an import job is queued, processing or
// cancelling.
bool pauseResumeEnabled(const std::vector<ImportQueueItem>& importQueue);
// Some import job completed, needs review or failed without awaiting
// cleanup, or some figure job completed or failed.
bool clearFinishedEnabled(const std::vector<ImportQueueItem>& importQueue,
                          const std::vector<FigureDescriptionQueue::Item>& figureItems);
// 220 with both queues empty, else 420.
int queuePanelHeight(const std::vector<ImportQueueItem>& importQueue,
                     const std::vector<FigureDescriptionQueue::Item>& figureItems);

// A row's status line in the current language. The queue file keeps each
// job's message as it was written, in the language of the session that
// wrote it ("Done" after an English one); the texts the lookup gave come out
// in today's language, as does each side of a "stage: what happened" line.
std::string queueItemStatusText(const ImportQueueItem& item);

// The queue button's label text "処理キュー N" and its symbol.
std::string queueButtonTitle(std::int64_t unfinishedCount);
const char* queueButtonSymbol(bool hasActivity);

} // namespace tomelet
