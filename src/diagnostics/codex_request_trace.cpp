/*
 * Counts retries and keeps the latest error behind a mutex, so the code that records them and the
 * code that reads a copy through state() may run on different threads.
 */
#include "diagnostics/codex_request_trace.h"

namespace tomelet {

const TaskLocal<CodexRequestTrace> CodexRequestTrace::current;

void CodexRequestTrace::recordRetry(std::string error) {
    std::lock_guard lock(mutex_);
    ++state_.retries;
    state_.error = std::move(error);
}

void CodexRequestTrace::recordFallback(std::string error) {
    std::lock_guard lock(mutex_);
    state_.fallback = true;
    state_.error = std::move(error);
}

CodexRequestTrace::State CodexRequestTrace::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

} // namespace tomelet
