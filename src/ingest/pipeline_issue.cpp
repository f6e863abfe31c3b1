/*
 * Turns a caught error and the tracker's position into an issue, and keeps a cancellation from
 * becoming one. makePipelineIssue does not check for cancellation itself, so throwIfCancelled has
 * to come first.
 */
#include "ingest/pipeline_issue.h"

#include "diagnostics/user_facing_message.h"
#include "platform/core/clock.h"
#include "platform/core/iso8601.h"
#include "platform/core/localization.h"
#include "platform/core/text.h"
#include "platform/core/uuid.h"

namespace tomelet {

ProcessingIssue makePipelineIssue(const ProcessingStageTracker& tracker, const Error& error, bool canRetry,
                                  bool canExclude) {
    ProcessingIssue issue;
    issue.id = text::lowercased(makeUUID());
    // Stage, label and target are read now, so build the issue before the tracker enters another
    // stage.
    issue.stage = tracker.stage();
    // In the run's language, as its message is.
    issue.stageLabel = localized(tracker.label());
    issue.target = tracker.target();
    issue.message =
        userFacingMessage(error, localized("処理を完了できませんでした。しばらくしてから、もう一度お試しください。"));
    issue.canRetry = canRetry;
    issue.canExclude = canExclude;
    issue.occurredAt = iso8601(Clock::shared()->wallNow());
    return issue;
}

void throwIfCancelled(const Error& error, std::stop_token stop) {
    // A stopped run can fail with some other error, so the token is checked as well.
    if (isCancellation(error) || stop.stop_requested()) throw CancellationError();
}

} // namespace tomelet
