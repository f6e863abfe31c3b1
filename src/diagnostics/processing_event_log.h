// Recording a failed or fallen-back processing step: one line in the system
// log (category "processing") and one activity-log entry with the error's
// diagnostics in its metadata.
#pragma once

#include "diagnostics/activity_log.h"
#include "platform/core/error.h"

#include <optional>
#include <string>
#include <string_view>

namespace tomelet {

// Blocking; never fails. The caller's message is a fixed English sentence:
// the error goes into the metadata ("errorType", "errorDomain", "errorCode",
// "error", "underlyingError"), which wins over the caller's keys of those names.
void logProcessingEvent(const Error& error, TomeletLogLevel level, std::string_view subsystem, std::string_view event,
                        std::string_view message, const std::optional<std::string>& bookId,
                        const std::optional<std::string>& jobId, const LogMetadata& metadata,
                        TomeletActivityLog& activityLog = TomeletActivityLog::shared());

// The system-log line of such an event (private values masked).
std::string processingEventLogLine(const Error& error, std::string_view event,
                                   const std::optional<std::string>& bookId);

// A file name described without revealing it: "fileExtension" (the text
// after the last dot of the last component, lower case, when it is one to ten
// ASCII letters or digits; "-" otherwise) and "fileNameLength" (characters).
LogMetadata fileNameLogMetadata(std::string_view fileName);

} // namespace tomelet
