/*
 * Decides from Info.json whether crash reporting starts, configures the client and strips the
 * events. startCrashReporting reads the DSN, claims a process-wide flag, fills the options and
 * hands them over with the report folder and the app version. scrubCrashEvent is reached through
 * the beforeSend hook that configureCrashReporting sets.
 */
#include "diagnostics/crash_reporting.h"

#include "platform/crash/crash_client.h"

#include <atomic>
#include <utility>

namespace tomelet {

std::optional<std::string> crashReportingDSN(const InfoDictionary& info) {
    auto dsn = info.string("TomeletSentryDSN");
    if (!dsn) return std::nullopt;
    // With position 0, rfind tests only the start of the text, so an address further inside
    // doesn't count.
    if (dsn->rfind("https://", 0) != 0) return std::nullopt;
    // An unfilled placeholder of the template.
    if (dsn->find("replace-with") != std::string::npos) return std::nullopt;
    return dsn;
}

void configureCrashReporting(crash::CrashReportingOptions& options, const std::string& dsn) {
    options.dsn = dsn;
    options.environment = "production";
    options.sendDefaultPii = false;
    options.tracesSampleRate = 0;
    options.maxBreadcrumbs = 0;
    options.enableAutoSessionTracking = false;
    options.enableWatchdogTerminationTracking = false;
    options.enableAutoPerformanceTracing = false;
    options.enableAutoBreadcrumbTracking = false;
    options.enableNetworkTracking = false;
    options.enableNetworkBreadcrumbs = false;
    options.enableFileIOTracing = false;
    options.enableDataSwizzling = false;
    options.enableCoreDataTracing = false;
    options.enableCaptureFailedRequests = false;
    options.enableAppHangTracking = false;
    options.enableMetrics = false;
    options.beforeSend = scrubCrashEvent;
}

crash::CrashEvent scrubCrashEvent(crash::CrashEvent event) {
    event.user.reset();
    event.request.reset();
    event.breadcrumbs.reset();
    event.extra.reset();
    // The message is rebuilt from its sanitized text alone; the two other fields are left empty so
    // that no raw copy of the text survives in them.
    if (event.message) event.message = crash::CrashMessage{sanitizeDiagnosticText(event.message->formatted), {}, {}};
    for (crash::CrashException& exception : event.exceptions) {
        if (exception.value) exception.value = sanitizeDiagnosticText(*exception.value);
    }
    if (event.contexts) {
        auto contexts = *event.contexts;
        // Erasing a key that isn't there does nothing, so an app context without these two values
        // passes through unchanged.
        if (auto app = contexts.find("app"); app != contexts.end() && app->second.is_object()) {
            nlohmann::json values = app->second;
            values.erase("device_app_hash");
            values.erase("app_id");
            app->second = std::move(values);
        }
        event.contexts = std::move(contexts);
    }
    return event;
}

bool startCrashReporting(const InfoDictionary& info) {
    static std::atomic<bool> started{false};
    auto dsn = crashReportingDSN(info);
    // The DSN is tested first, so a call without a usable one doesn't use up the flag. exchange
    // lets exactly one of several simultaneous calls through; the others get false.
    if (!dsn || started.exchange(true)) return false;
    crash::CrashReportingOptions options;
    configureCrashReporting(options, *dsn);
    std::string version = info.string("CFBundleShortVersionString").value_or("unknown");
    crash::startCrashClient(std::move(options), crash::crashReportsDirectory(), std::move(version));
    return true;
}

bool startCrashReporting() { return startCrashReporting(*InfoDictionary::shared()); }

} // namespace tomelet
