#include "diagnostics/processing_event_log.h"

#include "diagnostics/processing_error_diagnostics.h"
#include "platform/core/text.h"
#include "platform/log/platform_log.h"

namespace tomelet {

namespace {

const platformlog::Logger& processingLogger() {
    static const platformlog::Logger logger("processing");
    return logger;
}

platformlog::LogType logType(TomeletLogLevel level) {
    switch (level) {
    case TomeletLogLevel::debug: return platformlog::LogType::debug;
    case TomeletLogLevel::info: return platformlog::LogType::info;
    case TomeletLogLevel::warning: return platformlog::LogType::notice;
    case TomeletLogLevel::error: return platformlog::LogType::error;
    }
    return platformlog::LogType::notice;
}

// The caller's metadata, the detail and the underlying error are private
// values: the system log can't hide them, so they are masked.
std::string lineFor(const ProcessingErrorDiagnostics& d, std::string_view event, const std::optional<std::string>& bookId) {
    std::string line(event);
    line += " for ";
    line += bookId ? *bookId : "-";
    line += " ";
    line += platformlog::privateValue("metadata");
    line += ": " + d.type + " " + d.domain + " " + std::to_string(d.code) + " ";
    line += platformlog::privateValue(d.detail);
    line += " underlying=";
    line += platformlog::privateValue(d.underlying.value_or("-"));
    return line;
}

} // namespace

std::string processingEventLogLine(const Error& error, std::string_view event, const std::optional<std::string>& bookId) {
    return lineFor(ProcessingErrorDiagnostics(error), event, bookId);
}

void logProcessingEvent(const Error& error, TomeletLogLevel level, std::string_view subsystem, std::string_view event,
                        std::string_view message, const std::optional<std::string>& bookId,
                        const std::optional<std::string>& jobId, const LogMetadata& metadata,
                        TomeletActivityLog& activityLog) {
    try {
        ProcessingErrorDiagnostics diagnostics(error);
        processingLogger().log(logType(level), lineFor(diagnostics, event, bookId));
        LogMetadata merged = metadata;
        for (auto& [key, value] : diagnostics.metadata()) merged[key] = value;
        activityLog.log(level, subsystem, event, message, bookId, jobId, merged);
    } catch (...) {
        // Logging never fails towards the caller.
    }
}

namespace {

// Only what looks like an extension: one to ten ASCII letters or digits.
// Anything else after the last dot ("my diary. secret plans") is part of
// the name and must not reach the log.
bool isExtension(std::string_view s) {
    if (s.empty() || s.size() > 10) return false;
    for (char c : s) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

} // namespace

LogMetadata fileNameLogMetadata(std::string_view fileName) {
    std::string_view last = fileName;
    if (auto slash = last.rfind('/'); slash != std::string_view::npos) last = last.substr(slash + 1);
    std::string extension = "-";
    if (auto dot = last.rfind('.'); dot != std::string_view::npos && dot > 0 && isExtension(last.substr(dot + 1))) {
        extension = text::lowercased(last.substr(dot + 1));
    }
    return {{"fileExtension", extension}, {"fileNameLength", std::to_string(text::graphemeCount(fileName))}};
}

} // namespace tomelet
