/*
 * Pins the concurrency, thread, batch and queue sizes that LocalProcessingProfile derives from a
 * processor count, a memory size and a map of environment overrides. Passing all three in makes
 * the expected numbers independent of the host; just the check of current() reads the real
 * machine. The tables cover defaults first, then how overrides are parsed, clamped and carried
 * into dependent values.
 */
#include "local/local_processing_profile.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <vector>

namespace tomelet {
namespace {

// Unsigned 64-bit, so that products such as 16 * GiB (2^34) do not overflow a 32-bit int.
constexpr std::uint64_t GiB = 1073741824ULL;

// The order here must match the expected lists in DefaultsFollowTheMachine, which are compared by
// position. recognitionPageConcurrency is left out and has its own test.
std::vector<std::int64_t> tail(const LocalProcessingProfile& p) {
    return {p.pageConcurrency, p.figureAIConcurrency, p.pageLayoutAIConcurrency,
            p.figureReviewFiguresPerRequest, p.figureDescriptionFiguresPerRequest, p.doclingThreads,
            p.ocrBatchSize, p.layoutBatchSize, p.tableBatchSize, p.queueSize};
}

TEST(LocalProcessingProfileTest, DefaultsFollowTheMachine) {
    struct Row {
        std::int64_t processors;
        std::uint64_t memory;
        std::vector<std::int64_t> expected;
    };
    // In these rows doclingThreads is the cores left over by pageConcurrency, but at least 2: 8
    // cores with 4 pages leave 4, 8 with 2 leave 6, and 1 with 1 still gives 2. The queue is three
    // times the OCR batch.
    const std::vector<Row> rows{
        {8, 16 * GiB, {4, 2, 2, 4, 1, 4, 4, 4, 4, 12}},
        {8, 8 * GiB, {2, 1, 1, 4, 1, 6, 4, 4, 4, 12}},
        {12, 32 * GiB, {8, 4, 4, 4, 1, 4, 8, 8, 4, 24}},
        {16, 64 * GiB, {12, 8, 8, 4, 1, 4, 8, 8, 4, 24}},
        {24, 128 * GiB, {12, 12, 12, 4, 1, 12, 16, 16, 4, 48}},
        {1, 512 * 1024 * 1024ULL, {1, 1, 1, 4, 1, 2, 4, 4, 4, 12}},
    };
    for (const auto& row : rows) {
        LocalProcessingProfile p(row.processors, row.memory, {});
        EXPECT_EQ(tail(p), row.expected) << row.processors << " cores, " << row.memory << " bytes";
        EXPECT_EQ(p.physicalMemoryBytes, row.memory);
    }
    // A processor count of zero or less is raised to 1.
    EXPECT_EQ(LocalProcessingProfile(0, 8 * GiB, {}).processorCount, 1);
    EXPECT_EQ(LocalProcessingProfile(-4, 8 * GiB, {}).processorCount, 1);
}

TEST(LocalProcessingProfileTest, PagesToRecogniseGetACoreEachWithinAGiBEachUnlessThePageConcurrencyIsSet) {
    struct Row {
        std::int64_t processors;
        std::uint64_t memory;
        std::map<std::string, std::string> environment;
        std::int64_t expected;
    };
    // Without an override, the expected value is the smallest of 7, the cores and the whole GiB,
    // raised to pageConcurrency where that is larger. For 8 cores and 6 GiB that is 6; for 24
    // cores and 32 GiB, 7 gives way to 8 page workers. A valid override is taken as it stands,
    // even 12 on 8 cores.
    const std::vector<Row> rows{
        {8, 16 * GiB, {}, 7},
        {5, 23 * GiB, {}, 5},
        {4, 8 * GiB, {}, 4},        // not only the two cores the conversion leaves
        {8, 6 * GiB, {}, 6},        // a GiB a worker
        {10, 6 * GiB, {}, 6},
        {9, 64 * GiB, {}, 7},       // seven at most...
        {12, 16 * GiB, {}, 7},
        {15, 24 * GiB, {}, 7},
        {24, 32 * GiB, {}, 8},      // ...unless the page workers are more
        {16, 48 * GiB, {}, 12},
        {32, 256 * GiB, {}, 12},
        {1, GiB / 2, {}, 1},
        {2, 2 * GiB, {}, 2},
        {8, 16 * GiB, {{"TOMELET_PAGE_CONCURRENCY", "3"}}, 3},
        {8, 16 * GiB, {{"TOMELET_PAGE_CONCURRENCY", "12"}}, 12},
        {8, 16 * GiB, {{"TOMELET_PAGE_CONCURRENCY", "four"}}, 7}, // not set: the default
    };
    for (const auto& row : rows) {
        LocalProcessingProfile p(row.processors, row.memory, row.environment);
        EXPECT_EQ(p.recognitionPageConcurrency, row.expected) << row.processors << " cores, " << row.memory << " bytes";
        // Holds for overridden rows too, where both values are the same number.
        EXPECT_GE(p.recognitionPageConcurrency, p.pageConcurrency);
    }
}

TEST(LocalProcessingProfileTest, OnlyStrictIntegersOverrideAndOnlyOverridesAreClamped) {
    // Integers outside 1 to 12 are clamped to the nearer end, while text that does not parse falls
    // back to the default of 4. The twenty-digit number exceeds a signed 64-bit integer and also
    // gives the default, not 12.
    const std::vector<std::pair<std::string, std::int64_t>> cases{
        {"0", 1}, {"99", 12}, {"-3", 1}, {"+4", 4}, {"7", 7},
        {" 4", 4 /* default on 8 cores / 16 GiB */}, {"4 ", 4}, {"4.0", 4}, {"four", 4}, {"+", 4}, {"", 4},
        {"12345678901234567890", 4}, {"6\n", 4}};
    for (const auto& [value, expected] : cases) {
        LocalProcessingProfile p(8, 16 * GiB, {{"TOMELET_PAGE_CONCURRENCY", value}});
        EXPECT_EQ(p.pageConcurrency, expected) << '"' << value << '"';
    }
    // " 4" must not be read as 4: on a machine whose default is 2 it gives 2.
    EXPECT_EQ(LocalProcessingProfile(8, 8 * GiB, {{"TOMELET_PAGE_CONCURRENCY", " 4"}}).pageConcurrency, 2);
    EXPECT_EQ(LocalProcessingProfile(8, 8 * GiB, {{"TOMELET_PAGE_CONCURRENCY", "4.0"}}).pageConcurrency, 2);

    // The thread override is capped at the core count, so 64 becomes 10 here.
    EXPECT_EQ(LocalProcessingProfile(10, 16 * GiB, {{"TOMELET_DOCLING_THREADS", "64"}}).doclingThreads, 10);
    // Threads follow the overridden page concurrency: 10 cores less 12 pages is negative, so the
    // minimum of 2 applies.
    EXPECT_EQ(LocalProcessingProfile(10, 16 * GiB, {{"TOMELET_PAGE_CONCURRENCY", "12"}}).doclingThreads, 2);
    // The default may exceed the override range (2 threads on one core).
    EXPECT_EQ(LocalProcessingProfile(1, GiB, {}).doclingThreads, 2);

    // Raising the OCR batch leaves the layout batch at its default but lifts the queue from 12 to
    // 64.
    LocalProcessingProfile batch(8, 16 * GiB, {{"TOMELET_DOCLING_OCR_BATCH", "32"}});
    EXPECT_EQ(batch.ocrBatchSize, 32);
    EXPECT_EQ(batch.layoutBatchSize, 4);
    EXPECT_EQ(batch.queueSize, 64);
    // A queue size of 5 is raised to 32, the batch set beside it, and 500 below is lowered to 128.
    EXPECT_EQ(LocalProcessingProfile(8, 16 * GiB, {{"TOMELET_DOCLING_OCR_BATCH", "32"}, {"TOMELET_DOCLING_QUEUE_SIZE", "5"}})
                  .queueSize,
              32);
    EXPECT_EQ(LocalProcessingProfile(8, 16 * GiB, {{"TOMELET_DOCLING_OCR_BATCH", "32"}, {"TOMELET_DOCLING_QUEUE_SIZE", "500"}})
                  .queueSize,
              128);
}

TEST(LocalProcessingProfileTest, EqualityComparesEveryField) {
    LocalProcessingProfile a(8, 16 * GiB, {});
    EXPECT_EQ(a, LocalProcessingProfile(8, 16 * GiB, {}));
    // The override has to differ from the default table batch of 4, or the two profiles would be
    // equal.
    EXPECT_NE(a, LocalProcessingProfile(8, 16 * GiB, {{"TOMELET_DOCLING_TABLE_BATCH", "5"}}));
    // One byte is enough to differ, because the memory size is stored exactly and not rounded to
    // GiB.
    EXPECT_NE(a, LocalProcessingProfile(8, 16 * GiB + 1, {}));
    // These values depend on the host, so only lower bounds can be checked.
    auto current = LocalProcessingProfile::current();
    EXPECT_GE(current.processorCount, 1);
    EXPECT_GT(current.physicalMemoryBytes, 0u);
}

} // namespace
} // namespace tomelet
