// Where a running job is: its current stage, that stage's Japanese label and
// what it works on. A failed stage's processing issue is built from it, and
// when a pipeline run log is bound to the job's task every stage it enters
// begins there. One tracker belongs to one job and is used by that job's
// operations one at a time (no lock).
#pragma once

#include "diagnostics/pipeline_run_log.h"

#include <memory>
#include <string>

namespace tomelet {

class ProcessingStageTracker {
public:
    // Starts at `stage`; takes the run log bound to the calling task (none in
    // the window app) and begins the stage there with its label.
    ProcessingStageTracker(std::string stage, std::string label, std::string target);

    // Moves to the next stage; begins it in the run log when there is one.
    void enter(std::string stage, std::string label, std::string target);

    const std::string& stage() const { return stage_; }
    const std::string& label() const { return label_; }
    const std::string& target() const { return target_; }

    // Whether the enriched document has been stored; once set, it stays.
    bool documentSaved() const { return documentSaved_; }
    void markDocumentSaved() { documentSaved_ = true; }

    // The run log bound when the tracker was built, or null.
    const std::shared_ptr<PipelineRunLog>& log() const { return log_; }

private:
    std::string stage_;
    std::string label_;
    std::string target_;
    bool documentSaved_ = false;
    std::shared_ptr<PipelineRunLog> log_;
};

} // namespace tomelet
