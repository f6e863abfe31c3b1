// How long the reader looks at pages: the running dwell of the pages on
// screen, its finished samples, and the seconds per page made of them (from
// this session's dwells and from the reading history the service keeps),
// whose median is the reading pace. Plain values, used on the main actor.
#pragma once

#include "model/library_records.h"
#include "platform/core/iso8601.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tomelet {

// One finished dwell of at least 1.5 s.
struct ReadingDwellSample {
    std::vector<std::int64_t> pageNumbers;
    // Wall-clock start; only reported, never used to measure.
    SystemTime startedAt{};
    std::int64_t durationMilliseconds = 0;

    friend bool operator==(const ReadingDwellSample&, const ReadingDwellSample&) = default;
};

// The pages on screen and since when. The duration is measured on a steady
// clock that stands still while the machine sleeps (`uptime`, in seconds),
// so a closed laptop adds no reading time.
struct ReadingDwellTracker {
    static constexpr std::int64_t kMinimumMilliseconds = 1500;

    // Ascending, without duplicates.
    std::vector<std::int64_t> pageNumbers;
    std::optional<SystemTime> startedAt;
    std::optional<double> startedUptime;

    // The pages now on screen: the same pages keep the dwell running; others
    // end it (its sample, if long enough, is returned) and start a new one.
    std::optional<ReadingDwellSample> update(std::vector<std::int64_t> pages, SystemTime now, double uptime);
    // Ends the running dwell; its sample when it lasted at least 1.5 s.
    std::optional<ReadingDwellSample> finish(double uptime);
};

// The reading time of one page.
struct ReadingPaceSample {
    std::int64_t pageNumber = 0;
    double secondsPerPage = 0;

    friend bool operator==(const ReadingPaceSample&, const ReadingPaceSample&) = default;

    // One sample per page, each with an equal share of the dwell.
    static std::vector<ReadingPaceSample> fromDwell(const ReadingDwellSample& sample);
    // The records of one dwell (same session and start) share its duration
    // among their distinct pages, as fromDwell does.
    static std::vector<ReadingPaceSample> fromHistory(const std::vector<ReadingHistoryRecord>& records);
    // The median of the samples between 1.5 s and 10 min; none with fewer
    // than 10 such samples or samples of fewer than 5 pages.
    static std::optional<double> medianSecondsPerPage(const std::vector<ReadingPaceSample>& samples);
};

// Where the reader stands in the book and the time left at the reading pace.
struct ReaderReadingProgress {
    // 0…100; the right-hand page of a spread counts as read.
    std::int64_t percent = 0;
    std::optional<double> secondsToTarget;
    std::optional<double> secondsToEnd;

    friend bool operator==(const ReaderReadingProgress&, const ReaderReadingProgress&) = default;
};

} // namespace tomelet
