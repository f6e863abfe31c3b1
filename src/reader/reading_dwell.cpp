/*
 * Measures how long a set of pages stays on screen and turns finished measurements into seconds
 * per page. The tracker closes the running dwell when the page set changes and opens the next one.
 * fromDwell and fromHistory divide a dwell's time evenly among its pages, and medianSecondsPerPage
 * filters such samples and takes their middle value.
 */
#include "reader/reading_dwell.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>

namespace tomelet {

std::optional<ReadingDwellSample> ReadingDwellTracker::update(std::vector<std::int64_t> pages, SystemTime now,
                                                              double uptime) {
    // Brought into one form before comparing: {3, 2, 2, 0} becomes {2, 3}, so a different order or
    // a repeated page does not restart the dwell.
    std::erase_if(pages, [](std::int64_t page) { return page <= 0; });
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    if (pages == pageNumbers && startedAt) return std::nullopt;
    // Must come before the fields are overwritten, since finish reads the old pages and start from
    // them. An empty page set then leaves no dwell running.
    auto sample = finish(uptime);
    if (!pages.empty()) {
        pageNumbers = std::move(pages);
        startedAt = now;
        startedUptime = uptime;
    }
    return sample;
}

std::optional<ReadingDwellSample> ReadingDwellTracker::finish(double uptime) {
    std::optional<ReadingDwellSample> sample;
    if (startedAt && startedUptime && !pageNumbers.empty()) {
        // std::llround rounds halves away from zero.
        const auto milliseconds = std::llround(std::max(0.0, uptime - *startedUptime) * 1000);
        if (milliseconds >= kMinimumMilliseconds) sample = ReadingDwellSample{pageNumbers, *startedAt, milliseconds};
    }
    // Cleared even when the dwell was too short; its time is dropped, not carried into the next
    // one.
    pageNumbers.clear();
    startedAt.reset();
    startedUptime.reset();
    return sample;
}

std::vector<ReadingPaceSample> ReadingPaceSample::fromDwell(const ReadingDwellSample& sample) {
    std::vector<ReadingPaceSample> samples;
    // 9000 ms over two pages gives 4.5 s each. The minimum of 1 keeps the division defined for an
    // empty page list, which yields no samples.
    const auto share = static_cast<double>(sample.durationMilliseconds) / 1000.0 /
                       static_cast<double>(std::max<std::size_t>(1, sample.pageNumbers.size()));
    for (auto page : sample.pageNumbers) samples.push_back({page, share});
    return samples;
}

std::vector<ReadingPaceSample> ReadingPaceSample::fromHistory(const std::vector<ReadingHistoryRecord>& records) {
    struct Dwell {
        std::int64_t durationMilliseconds = 0;
        std::set<std::int64_t> pages;
    };
    std::map<std::string, Dwell> dwells;
    for (const auto& record : records) {
        const auto key = record.sessionId.value_or("") + "|" + record.startedAt;
        auto [it, inserted] = dwells.try_emplace(key);
        // Every record of a dwell is taken to carry the whole duration, so it is read once and not
        // summed: two records of 8000 ms for pages 4 and 5 give 4 s each.
        if (inserted) it->second.durationMilliseconds = record.durationMilliseconds;
        it->second.pages.insert(record.pageNumber);
    }
    std::vector<ReadingPaceSample> samples;
    for (const auto& [key, dwell] : dwells) {
        const auto share =
            static_cast<double>(dwell.durationMilliseconds) / 1000.0 / static_cast<double>(dwell.pages.size());
        for (auto page : dwell.pages) samples.push_back({page, share});
    }
    return samples;
}

std::optional<double> ReadingPaceSample::medianSecondsPerPage(const std::vector<ReadingPaceSample>& samples) {
    std::vector<double> seconds;
    std::set<std::int64_t> pages;
    for (const auto& sample : samples) {
        if (sample.secondsPerPage < 1.5 || sample.secondsPerPage > 600) continue;
        seconds.push_back(sample.secondsPerPage);
        pages.insert(sample.pageNumber);
    }
    if (seconds.size() <= 9 || pages.size() <= 4) return std::nullopt;
    std::sort(seconds.begin(), seconds.end());
    const auto middle = seconds.size() / 2;
    if (seconds.size() % 2 != 0) return seconds[middle];
    // With 10 samples middle is 5, so the values at indexes 4 and 5 are averaged.
    return (seconds[middle - 1] + seconds[middle]) / 2;
}

} // namespace tomelet
