// The processing stages as users see them: labels, review explanations and
// the status line of a processing-queue row.
#pragma once

#include "model/processing_results.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tomelet {

// The label of a stage identifier ("page-layout" → "本文の組み立て"); exact
// match, "書籍の準備" for any other text.
std::string pipelineStageLabel(std::string_view stage);

// The explanation shown for a failed stage (only the issue's stage is read).
std::string pipelineStageReviewMessage(const ProcessingIssue& issue);
// What a queue entry that needs review says of its first issue: the stage's
// label, ": ", and the issue's own message (a page refused for its size, the
// model's error), in the current language; the stage's explanation above
// when the issue has no message.
std::string pipelineIssueSummary(const ProcessingIssue& issue);
std::string pipelineStageReviewMessage(std::string_view stage);

// One progress report of the pipeline as its queue row shows it: the status
// line, and the share of the whole run done, with the stages in the order
// they run (pages, then the text's assembly, the bibliographic details, the
// contents, the figures, the exports, the finishing), each its own part of
// the bar.
struct PipelineProgress {
    std::string text;
    double fraction = 0;
};
PipelineProgress pipelineProgress(std::string_view message, std::int64_t completed, std::int64_t total);

// The status line for one progress report of the pipeline.
std::string pipelineProgressText(std::string_view message, std::int64_t completed, std::int64_t total);

} // namespace tomelet
