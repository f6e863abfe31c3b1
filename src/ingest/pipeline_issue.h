// The processing issue of a failed or degraded step of a run, as the user
// sees it: where the run was, what went wrong in the user's words, and what
// can be done about it.
#pragma once

#include "ingest/processing_stage_tracker.h"
#include "model/processing_results.h"
#include "platform/core/error.h"

#include <stop_token>

namespace tomelet {

// The issue of the tracker's current stage for `error`: a new lower-case
// UUID, the user-facing message of the error (the pipeline's fallback text
// when it has none of its own) and the current time in whole seconds.
ProcessingIssue makePipelineIssue(const ProcessingStageTracker& tracker, const Error& error, bool canRetry,
                                  bool canExclude);

// A stage that would record an issue first checks for cancellation: a
// cancelled run never turns into an issue. Throws CancellationError when
// `error` is one or `stop` has been requested.
void throwIfCancelled(const Error& error, std::stop_token stop);

} // namespace tomelet
