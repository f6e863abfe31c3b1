// The progress lines of one book on standard error: at most one line per
// stage every five seconds, and one at once whenever the stage changes.
// Messages that differ only in their numbers are one stage.
#pragma once

#include "agent/cli/output.h"
#include "model/regeneration_progress.h"
#include "platform/core/clock.h"
#include "platform/core/main_actor.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tomelet::TomeletAgentCLI {

// The message without every character whose first code point has a Unicode
// numeric type (ASCII and full-width digits, circled numbers, fractions, CJK
// numerals); everything else stays in place.
std::string regenerationStageKey(std::string_view message);

// Lives on the main actor: report is only ever called there, one call at a
// time, so it holds no lock.
class RegenerationProgressReporter {
public:
    using Sink = std::function<void(std::string_view text)>;
    // `clock` must outlive the reporter.
    RegenerationProgressReporter(std::string prefix, Clock& clock, Sink sink = writeDiagnostic);

    // Writes "<prefix> <completed>/<total> <message>" unless the same stage
    // was written less than five seconds ago. Never fails.
    void report(std::int64_t completed, std::int64_t total, const std::string& message);

    static constexpr Duration kRepeatInterval = std::chrono::seconds(5);

private:
    std::string prefix_;
    std::string lastStage_;
    // None: the distant past, so the first report always writes.
    std::optional<TimePoint> lastWrite_;
    Clock& clock_;
    Sink sink_;
};

// A re-run tool's progress, reported from the tool's own thread, handed to a
// reporter on the main actor without waiting for it.
class MainActorRegenerationProgress final : public RegenerationProgress {
public:
    MainActorRegenerationProgress(std::shared_ptr<RegenerationProgressReporter> reporter, MainActor& mainActor)
        : reporter_(std::move(reporter)), mainActor_(mainActor) {}
    void report(std::int64_t completed, std::int64_t total, const std::string& message) override;

private:
    std::shared_ptr<RegenerationProgressReporter> reporter_;
    MainActor& mainActor_;
};

// Returns once everything posted to the main actor before the call has run,
// so a book's progress lines come before its result line. The caller waits;
// the main actor never does. Returns at once on the main actor itself.
void awaitPostedReports(MainActor& mainActor);

} // namespace tomelet::TomeletAgentCLI
