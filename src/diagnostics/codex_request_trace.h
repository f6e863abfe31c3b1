// A small counter bound to the task of one language-model request, so the
// retry code deep inside the providers can count retries without any
// parameter passed through.
#pragma once

#include "platform/core/task_context.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace tomelet {

class CodexRequestTrace {
public:
    struct State {
        std::int64_t retries = 0;
        bool fallback = false;
        std::optional<std::string> error;
    };

    // The trace bound to the running task, if any.
    static const TaskLocal<CodexRequestTrace> current;

    // One more transient failure retried; `error` already cut to 300 characters.
    void recordRetry(std::string error);
    void recordFallback(std::string error);
    State state() const;

private:
    mutable std::mutex mutex_;
    State state_;
};

} // namespace tomelet
