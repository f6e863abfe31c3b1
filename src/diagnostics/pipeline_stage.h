// The processing stages as users see them: labels, review explanations and
// the status line of a processing-queue row.
#pragma once

#include "model/processing_results.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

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

// The parts of a run as the queue's bar shows them, in the order a run takes
// them: the pages (recognition, their images, the embedding of their text and
// the document's conversion beside them), the bibliographic details, the
// text's assembly, the contents, the figures, the merge and saving of the
// document; then done. Each report names its part where it is made.
enum class PipelineProgressStage { pages, bibliographic, assembling, structure, figures, finishing, done };

// One progress report of a run: its part, how far that part is (`completed`
// of `total`, both 0 when it doesn't count), and the run's own line, which
// the command line prints.
struct PipelineProgressReport {
    PipelineProgressStage stage = PipelineProgressStage::pages;
    std::int64_t completed = 0;
    std::int64_t total = 0;
    std::string message;
};

// Where a run's reports go: a function of the whole report, or of
// (completed, total, message) for a caller that shows only the run's own
// lines. Empty when default-made.
class PipelineProgressSink {
public:
    PipelineProgressSink() = default;
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, PipelineProgressSink> &&
                 std::is_invocable_v<F&, const PipelineProgressReport&>)
    PipelineProgressSink(F report) : report_(std::move(report)) {}
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, PipelineProgressSink> &&
                 !std::is_invocable_v<F&, const PipelineProgressReport&> &&
                 std::is_invocable_v<F&, std::int64_t, std::int64_t, const std::string&>)
    PipelineProgressSink(F lines)
        : report_([lines = std::move(lines)](const PipelineProgressReport& r) mutable {
              lines(r.completed, r.total, r.message);
          }) {}

    explicit operator bool() const { return static_cast<bool>(report_); }
    void operator()(const PipelineProgressReport& report) const { report_(report); }

private:
    std::function<void(const PipelineProgressReport&)> report_;
};

// One progress report of the pipeline as its queue row shows it: the status
// line of its part, and the share of the whole run done, each part its own
// stretch of the bar in the order the parts run.
struct PipelineProgress {
    std::string text;
    double fraction = 0;
};
PipelineProgress pipelineProgress(PipelineProgressStage stage, std::int64_t completed, std::int64_t total);
PipelineProgress pipelineProgress(const PipelineProgressReport& report);

} // namespace tomelet
