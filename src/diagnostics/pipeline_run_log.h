// The record of one pipeline run that code deep inside the pipeline finds
// bound to its task and records into (stages, language-model calls).
#pragma once

#include "model/codex_token_usage.h"
#include "platform/core/task_context.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

class PipelineRunLog {
public:
    struct StageEntry {
        std::string stage;
        std::string label;
        std::string startedAt;
        double seconds = 0;
    };

    struct CodexCall {
        std::string kind;
        std::optional<std::string> stage;
        double seconds = 0;
        bool succeeded = false;
        std::optional<std::string> error;
        std::int64_t images = 0;
        std::int64_t imageBytes = 0;
        std::int64_t promptBytes = 0;
        std::optional<CodexTokenUsage> tokenUsage;
    };

    // The run log bound to the running task, if any.
    static const TaskLocal<PipelineRunLog> current;

    void recordStage(StageEntry entry);
    // Appends a call; its stage is the run's latest stage (none before any).
    void recordCodexCall(CodexCall call);

    std::vector<StageEntry> stages() const;
    std::vector<CodexCall> codexCalls() const;

private:
    mutable std::mutex mutex_;
    std::vector<StageEntry> stages_;
    std::vector<CodexCall> codexCalls_;
};

} // namespace tomelet
