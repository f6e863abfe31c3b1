// The options the crash client is started with. Each starts at the client's
// own default; the application sets the ones it cares about. Options that
// have no meaning on this platform (watchdog terminations, data-store
// tracing, hang tracking, …) are kept so the configuration reads the same
// everywhere, and change nothing.
#pragma once

#include "platform/crash/crash_event.h"

#include <functional>
#include <string>

namespace tomelet::crash {

struct CrashReportingOptions {
    std::string dsn;
    std::string environment = "production";
    // Off: events carry no user, address or device name.
    bool sendDefaultPii = false;
    double tracesSampleRate = 0;
    // Breadcrumbs kept with an event; this client records none, so any
    // value sends none.
    int maxBreadcrumbs = 100;
    bool enableAutoSessionTracking = true;
    bool enableWatchdogTerminationTracking = true;
    bool enableAutoPerformanceTracing = true;
    bool enableAutoBreadcrumbTracking = true;
    bool enableNetworkTracking = true;
    bool enableNetworkBreadcrumbs = true;
    bool enableFileIOTracing = true;
    bool enableDataSwizzling = true;
    bool enableCoreDataTracing = true;
    bool enableCaptureFailedRequests = true;
    bool enableAppHangTracking = true;
    bool enableMetrics = false;
    // Sees every event before it leaves; what it returns is sent.
    std::function<CrashEvent(CrashEvent)> beforeSend;
};

} // namespace tomelet::crash
