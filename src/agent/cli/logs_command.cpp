/*
 * Turns the command's options into a log query and prints the matching activity entries, as one
 * JSON array or, when following, as one JSON line per entry. Following repeats the same query
 * round after round and tells new entries from old by their ids. The `--since` bound is worked out
 * once, before the first read, so it stays a fixed point in time while following.
 */
#include "agent/cli/agent_cli.h"
#include "agent/cli/output.h"
#include "model/tomelet_agent_error.h"
#include "platform/core/clock.h"
#include "platform/core/decimal_number.h"
#include "platform/core/text.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

namespace tomelet::TomeletAgentCLI {

namespace {

constexpr std::size_t kFollowIdBound = 20000;
constexpr auto kFollowInterval = std::chrono::milliseconds(750);

const char* const kSinceMessage = "--since must use a duration such as 15m, 2h, or 1d";

TomeletLogQuery readQuery(const Invocation& invocation) {
    TomeletLogQuery query;
    query.minimumLevel = TomeletLogLevel::debug;
    query.limit = 200;
    if (auto level = invocation.option("level")) {
        // Lower-cased first, so "WARNING" works like "warning".
        auto parsed = logLevelFromText(text::lowercased(*level));
        if (!parsed) throw TomeletAgentError::invalidArguments("--level must be debug, info, warning, or error");
        query.minimumLevel = *parsed;
    }
    query.subsystem = invocation.option("subsystem");
    query.bookId = invocation.option("book");
    query.jobId = invocation.option("job");
    query.since = parseSinceDuration(invocation, std::chrono::time_point_cast<SystemTime::duration>(
                                                     std::chrono::system_clock::now()));
    // Values outside the range, such as 0 or 10001, are refused and not clamped.
    query.limit = invocation.intOption("limit", 200, 1, 10000);
    return query;
}

int follow(const TomeletLogQuery& query, CommandServices& services) {
    if (services.stop.stop_requested()) return kExitSuccess;
    std::unordered_set<std::string> printed;
    Clock& clock = *Clock::shared();
    for (;;) {
        auto entries = services.activityLog.entries(query);
        for (const auto& entry : entries) {
            // The insert fails for an id already in the set, which keeps an entry returned by
            // several rounds from being printed again.
            if (printed.insert(entry.id).second) printJSONLine(entry.toJSON());
        }
        // Keeps memory bounded on a long run. The ids of the latest result must survive the trim:
        // the next round can return the same entries, and they would be printed twice.
        if (printed.size() > kFollowIdBound) {
            printed.clear();
            for (const auto& entry : entries) printed.insert(entry.id);
        }
        if (!clock.sleepFor(kFollowInterval, services.stop)) throw CancellationError();
        if (services.stop.stop_requested()) return kExitSuccess;
    }
}

} // namespace

// No value means no lower bound: the option is absent, or it reaches back past what the clock can
// express. "90m" gives a factor of 60 and 5400 seconds, so the result is `now` minus an hour and a
// half.
std::optional<SystemTime> parseSinceDuration(const Invocation& invocation, SystemTime now) {
    auto value = invocation.option("since");
    if (!value) return std::nullopt;
    // A number and a unit need two characters; this also keeps back() away from an empty string.
    if (value->size() < 2) throw TomeletAgentError::invalidArguments(kSinceMessage);
    double factor = 0;
    switch (value->back()) {
    case 's': factor = 1; break;
    case 'm': factor = 60; break;
    case 'h': factor = 3600; break;
    case 'd': factor = 86400; break;
    default: throw TomeletAgentError::invalidArguments(kSinceMessage);
    }
    auto number = parseDecimalNumber(std::string_view(*value).substr(0, value->size() - 1));
    // A bound must be a real, finite amount of time: "infh" or "1e999h"
    // would otherwise turn into an undefined point in time.
    if (!number || std::isnan(*number) || !std::isfinite(*number) || *number < 0) {
        throw TomeletAgentError::invalidArguments(kSinceMessage);
    }
    const double seconds = *number * factor;
    // A finite number can still overflow once multiplied, as 1e308 times 86400 does.
    if (!std::isfinite(seconds)) throw TomeletAgentError::invalidArguments(kSinceMessage);
    // A duration reaching before the clock's earliest point filters nothing.
    // (Computed in floating point: the difference itself overflows the clock.)
    const double available = std::chrono::duration<double>(now.time_since_epoch()).count() -
                             std::chrono::duration<double>(SystemTime::min().time_since_epoch()).count();
    if (seconds >= available) return std::nullopt;
    return now - std::chrono::duration_cast<SystemTime::duration>(std::chrono::duration<double>(seconds));
}

int logsCommand(const Invocation& invocation, CommandServices& services) {
    TomeletLogQuery query = readQuery(invocation);
    if (invocation.hasFlag("follow")) return follow(query, services);
    auto entries = services.activityLog.entries(query);
    // Created as an array, so that no matches print as [] and not as null.
    nlohmann::json array = nlohmann::json::array();
    for (const auto& entry : entries) array.push_back(entry.toJSON());
    printJSON(array);
    return kExitSuccess;
}

} // namespace tomelet::TomeletAgentCLI
