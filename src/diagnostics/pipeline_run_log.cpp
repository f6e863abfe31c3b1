#include "diagnostics/pipeline_run_log.h"

namespace tomelet {

const TaskLocal<PipelineRunLog> PipelineRunLog::current;

void PipelineRunLog::recordStage(StageEntry entry) {
    std::lock_guard lock(mutex_);
    stages_.push_back(std::move(entry));
}

void PipelineRunLog::recordCodexCall(CodexCall call) {
    std::lock_guard lock(mutex_);
    call.stage = stages_.empty() ? std::nullopt : std::optional<std::string>(stages_.back().stage);
    codexCalls_.push_back(std::move(call));
}

std::vector<PipelineRunLog::StageEntry> PipelineRunLog::stages() const {
    std::lock_guard lock(mutex_);
    return stages_;
}

std::vector<PipelineRunLog::CodexCall> PipelineRunLog::codexCalls() const {
    std::lock_guard lock(mutex_);
    return codexCalls_;
}

} // namespace tomelet
