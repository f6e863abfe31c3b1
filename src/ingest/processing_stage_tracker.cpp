/*
 * Keeps a job's current stage and announces each stage, the first included, to the run log picked
 * up at construction, if there was one.
 */
#include "ingest/processing_stage_tracker.h"

#include <utility>

namespace tomelet {

ProcessingStageTracker::ProcessingStageTracker(std::string stage, std::string label, std::string target)
    : stage_(std::move(stage)), label_(std::move(label)), target_(std::move(target)),
      log_(PipelineRunLog::current.get()) {
    // Reads the members, because the parameters have already been moved from.
    if (log_) log_->beginStage(stage_, label_);
}

void ProcessingStageTracker::enter(std::string stage, std::string label, std::string target) {
    stage_ = std::move(stage);
    label_ = std::move(label);
    target_ = std::move(target);
    if (log_) log_->beginStage(stage_, label_);
}

} // namespace tomelet
