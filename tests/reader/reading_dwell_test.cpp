// Dwells on the pages on screen, the pace samples made of them and of the
// service's reading history, and the median that is the reading pace.
#include "reader/reading_dwell.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tomelet {
namespace {

const SystemTime kStart = SystemTime{} + std::chrono::hours(24 * 365 * 55);

TEST(ReadingDwellTracker, ADwellEndsWhenThePagesChangeAndCountsFromOneAndAHalfSeconds) {
    struct Case {
        double seconds;
        std::optional<std::int64_t> milliseconds;
    };
    const Case cases[] = {
        {1.4, std::nullopt},
        {1.4996, 1500},  // rounded to the nearest millisecond first
        {1.5, 1500},
        {40, 40000},
        {-3, std::nullopt},  // a clock that went back counts as no time
    };
    for (const auto& c : cases) {
        ReadingDwellTracker tracker;
        EXPECT_FALSE(tracker.update({13, 12, 12, 0}, kStart, 100));  // sorted, without duplicates and page 0
        EXPECT_EQ(tracker.pageNumbers, (std::vector<std::int64_t>{12, 13}));
        // The same pages again keep the dwell running.
        EXPECT_FALSE(tracker.update({12, 13}, kStart + std::chrono::seconds(1), 100.5));
        auto sample = tracker.update({14}, kStart + std::chrono::seconds(9), 100 + c.seconds);
        ASSERT_EQ(sample.has_value(), c.milliseconds.has_value()) << c.seconds;
        if (sample) {
            EXPECT_EQ(*sample, (ReadingDwellSample{{12, 13}, kStart, *c.milliseconds}));
        }
        EXPECT_EQ(tracker.pageNumbers, (std::vector<std::int64_t>{14}));
    }

    // Finishing resets the tracker; no pages start nothing.
    ReadingDwellTracker tracker;
    tracker.update({3}, kStart, 0);
    EXPECT_TRUE(tracker.finish(2));
    EXPECT_FALSE(tracker.startedAt);
    EXPECT_FALSE(tracker.finish(10));
    EXPECT_FALSE(tracker.update({0, -1}, kStart, 20));
    EXPECT_FALSE(tracker.startedAt);
}

TEST(ReadingPaceSample, DwellsAndHistoryRecordsShareTheirTimeAmongTheirPages) {
    EXPECT_EQ(ReadingPaceSample::fromDwell({{12, 13}, kStart, 40000}),
              (std::vector<ReadingPaceSample>{{12, 20}, {13, 20}}));

    // One dwell posted as one record per page: the same samples again; a
    // record without session joins the others without one of the same start.
    const std::vector<ReadingHistoryRecord> records{
        {7, std::string("s1"), "2025-01-31T08:15:02.345Z", 50000},
        {8, std::string("s1"), "2025-01-31T08:15:02.345Z", 50000},
        {8, std::string("s1"), "2025-01-31T08:15:02.345Z", 50000},
        {3, std::nullopt, "2025-02-01T00:00:00.000Z", 30000},
        {4, std::nullopt, "2025-02-01T00:00:00.000Z", 30000},
        {5, std::string("s2"), "2025-02-01T00:00:00.000Z", 9000},
    };
    auto samples = ReadingPaceSample::fromHistory(records);
    std::sort(samples.begin(), samples.end(),
              [](const auto& a, const auto& b) { return a.pageNumber < b.pageNumber; });
    EXPECT_EQ(samples, (std::vector<ReadingPaceSample>{{3, 15}, {4, 15}, {5, 9}, {7, 25}, {8, 25}}));
}

TEST(ReadingPaceSample, TheMedianNeedsTenUsableSamplesOfFivePages) {
    auto dwells = [](int count, int pages, double seconds) {
        std::vector<ReadingPaceSample> samples;
        for (int i = 0; i < count; ++i) samples.push_back({i % pages + 1, seconds});
        return samples;
    };
    EXPECT_FALSE(ReadingPaceSample::medianSecondsPerPage(dwells(12, 3, 30)));
    EXPECT_EQ(ReadingPaceSample::medianSecondsPerPage(dwells(10, 5, 30)), 30);
    EXPECT_FALSE(ReadingPaceSample::medianSecondsPerPage(dwells(9, 5, 30)));

    // 1 s and 20 min are no reading; the bounds themselves are.
    auto samples = dwells(9, 5, 1);
    for (const auto& s : dwells(9, 5, 1200)) samples.push_back(s);
    EXPECT_FALSE(ReadingPaceSample::medianSecondsPerPage(samples));
    std::vector<ReadingPaceSample> bounds{{1, 1.5}, {2, 1.5}, {3, 10}, {4, 10}, {5, 20},
                                          {6, 40}, {7, 600}, {8, 600}, {9, 600}, {10, 600}};
    EXPECT_EQ(ReadingPaceSample::medianSecondsPerPage(bounds), 30);  // (20 + 40) / 2
    bounds.push_back({11, 700});
    bounds.push_back({12, 5});
    EXPECT_EQ(ReadingPaceSample::medianSecondsPerPage(bounds), 20);  // odd count
}

} // namespace
} // namespace tomelet
