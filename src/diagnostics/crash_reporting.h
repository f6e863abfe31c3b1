// Crash reporting at start-up: started only for a real address in Info.json,
// configured to collect as little as possible, and every event scrubbed of
// personal sections and secrets before it leaves the machine.
#pragma once

#include "diagnostics/redaction.h"
#include "platform/core/info_dictionary.h"
#include "platform/crash/crash_event.h"
#include "platform/crash/crash_reporting_options.h"

#include <optional>
#include <string>

namespace tomelet {

// Info.json "TomeletSentryDSN" when it is a string that starts with
// "https://" (case and spaces as written) and holds no "replace-with"
// placeholder; otherwise nothing.
std::optional<std::string> crashReportingDSN(const InfoDictionary& info);

// Sets the client options for `dsn`; the before-send hook is set last.
void configureCrashReporting(crash::CrashReportingOptions& options, const std::string& dsn);

// Removes user, request, breadcrumbs and extra data, sanitizes the message and
// exception texts and drops the app context's device hash and app id. Never
// drops an event. Safe on any thread.
crash::CrashEvent scrubCrashEvent(crash::CrashEvent event);

// The rewriting of free texts before they leave the process in a crash report
// or are stored in error diagnostics: the one function redactSensitiveText.
inline constexpr auto& sanitizeDiagnosticText = redactSensitiveText;

// Starts the crash client once, when Info.json carries a usable address;
// returns whether it did. Runs on the main thread during start-up.
bool startCrashReporting(const InfoDictionary& info);
bool startCrashReporting();

} // namespace tomelet
