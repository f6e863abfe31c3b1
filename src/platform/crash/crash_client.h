// The crash client: installs the crash handler and, at the next start, sends
// the records a crash left as envelopes to the reporting service's envelope
// endpoint. A record is removed once the service answers 2xx and kept
// otherwise; at most the newest 20 are kept. A lock file keeps two running
// instances from sending the same record.
#pragma once

#include "platform/core/environment.h"
#include "platform/crash/crash_dsn.h"
#include "platform/crash/crash_record.h"
#include "platform/crash/crash_reporting_options.h"
#include "platform/http/http_client.h"

#include <filesystem>
#include <stop_token>
#include <string>

namespace tomelet::crash {

inline constexpr std::size_t kMaxStoredCrashReports = 20;

// $XDG_CACHE_HOME/Tomelet/CrashReports.
std::filesystem::path crashReportsDirectory(const Environment& env = Environment::process());

struct CrashSendSummary {
    int sent = 0;
    int kept = 0;     // refused or unreachable: tried again next start
    int removed = 0;  // unreadable, oversized or beyond the newest 20
    bool skipped = false;  // another instance is sending
};

class CrashClient {
public:
    CrashClient(CrashReportingOptions options, std::filesystem::path folder, std::string version,
                http::HttpClient& http = http::HttpClient::shared());

    // Sends the stored records, oldest first; blocks. Never throws.
    CrashSendSummary sendStoredReports(std::stop_token stop = {});

    // The event for a record, before the before-send hook.
    CrashEvent eventFromRecord(const CrashRecord& record, std::int64_t fallbackTime) const;
    // The envelope body for an event.
    std::string envelope(const CrashEvent& event) const;

    const CrashReportingOptions& options() const { return options_; }

private:
    CrashReportingOptions options_;
    std::filesystem::path folder_;
    std::string version_;
    http::HttpClient& http_;
};

// Installs the crash handler for `folder` and sends the stored records on a
// worker thread. Call once, on the main thread, early in start-up.
void startCrashClient(CrashReportingOptions options, std::filesystem::path folder, std::string version);

} // namespace tomelet::crash
