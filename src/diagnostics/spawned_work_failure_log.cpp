/*
 * Hooks the logger up to failures of spawned work; ProcessingErrorDiagnostics flattens the error
 * into the fields the line is built from.
 */
#include "diagnostics/spawned_work_failure_log.h"

#include "diagnostics/processing_error_diagnostics.h"
#include "platform/core/worker_pool.h"
#include "platform/log/platform_log.h"

namespace tomelet {

namespace {

const platformlog::Logger& tasksLogger() {
    // Built at the first failure; C++ runs this initialization once even if several threads fail
    // together.
    static const platformlog::Logger logger("tasks");
    return logger;
}

} // namespace

void logSpawnedWorkFailures() {
    setSpawnedWorkFailureHandler([](const Error& error) {
        ProcessingErrorDiagnostics d(error);
        tasksLogger().log(platformlog::LogType::error, "spawned work failed: " + d.type + " " + d.domain + " " +
                                                           std::to_string(d.code) + " " + d.detail);
    });
}

} // namespace tomelet
