/*
 * Checks how a batch call is repeated, halved and handed to a fallback when it fails. The tests
 * pass retryBatchBySplitting an operation that fails on chosen calls or sizes and mostly records
 * what it was sent, so the record shows the path taken. A batch is tried up to the given number of
 * attempts; if they all fail with the splittable case, its halves go through the same steps, first
 * half first. A single item ends in the fallback or, without one, in its failure. A failure
 * outside the splittable case stops the whole call.
 */
#include "local/batch_retry.h"

#include "model/tomelet_error.h"

#include <gtest/gtest.h>

#include <string>

namespace tomelet {
namespace {

using Items = std::span<const int>;
using Results = std::vector<std::string>;

const SplittableFailure kSplittable = splittingOn(TomeletError::Case::invalidFigureDescriptions);

// Keeps the template arguments out of the macro: the comma in <int, std::string> stands outside
// parentheses, so EXPECT_THROW would take it as the end of its first argument.
Results retry(Items items, int attempts, const std::function<Results(const int&)>& fallback,
              const std::function<Results(Items)>& operation, const SplittableFailure& splittable) {
    return retryBatchBySplitting<int, std::string>(items, attempts, fallback, operation, splittable);
}

Results answer(Items items) {
    Results out;
    for (int i : items) out.push_back("r" + std::to_string(i));
    return out;
}

TEST(BatchRetryTest, EmptyBatchAndRetryWithoutSplit) {
    int calls = 0;
    std::vector<int> none;
    auto empty = retryBatchBySplitting<int, std::string>(
        Items(none), 2, nullptr, [&](Items) -> Results { ++calls; return {}; }, kSplittable);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(calls, 0);

    std::vector<int> four{1, 2, 3, 4};
    auto once = retryBatchBySplitting<int, std::string>(
        Items(four), 2, nullptr,
        [&](Items items) -> Results {
            // The counter is still 0 after the empty batch, so the first attempt on the four items
            // is call 1 and fails; call 2 is the second of the two attempts and gets the batch
            // whole.
            if (++calls == 1) throw TomeletError::invalidFigureDescriptions();
            return answer(items);
        },
        kSplittable);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(once, (Results{"r1", "r2", "r3", "r4"}));
}

TEST(BatchRetryTest, AlwaysSplittableFailureEndsInFallbacksInItemOrder) {
    std::vector<int> four{1, 2, 3, 4};
    std::vector<std::size_t> sizes;
    std::vector<int> fallbacks;
    auto results = retryBatchBySplitting<int, std::string>(
        Items(four), 2,
        [&](const int& item) -> Results {
            fallbacks.push_back(item);
            return {"f" + std::to_string(item)};
        },
        [&](Items items) -> Results {
            sizes.push_back(items.size());
            throw TomeletError::invalidFigureDescriptions();
        },
        kSplittable);
    // Each batch fails twice before it is split: 4, 4, then the first half as 2, 2, its items as
    // 1, 1 and 1, 1, and only then the second half the same way, which makes 2 + 6 + 6 = 14 calls.
    EXPECT_EQ(sizes.size(), 14u);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 4, 2, 2, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1}));
    EXPECT_EQ(fallbacks, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(results, (Results{"f1", "f2", "f3", "f4"}));
}

TEST(BatchRetryTest, OddBatchesGiveTheExtraItemToTheSecondHalf) {
    std::vector<int> five{1, 2, 3, 4, 5};
    std::vector<std::vector<int>> sent;
    auto results = retryBatchBySplitting<int, std::string>(
        Items(five), 1, nullptr,
        [&](Items items) -> Results {
            sent.emplace_back(items.begin(), items.end());
            // With one attempt for each batch, the 5 fail and split into 2 and 3; the 2 pass, the
            // 3 fail and split into 1 and 2, which pass. The results still come out in item order.
            if (items.size() > 2) throw TomeletError::invalidFigureDescriptions();
            return answer(items);
        },
        kSplittable);
    EXPECT_EQ(sent, (std::vector<std::vector<int>>{{1, 2, 3, 4, 5}, {1, 2}, {3, 4, 5}, {3}, {4, 5}}));
    EXPECT_EQ(results, (Results{"r1", "r2", "r3", "r4", "r5"}));
}

TEST(BatchRetryTest, OtherFailuresEndTheWholeCall) {
    // Splittable, then HTTP: no split, the HTTP error comes out.
    std::vector<int> three{1, 2, 3};
    int calls = 0;
    try {
        retryBatchBySplitting<int, std::string>(
            Items(three), 2, nullptr,
            [&](Items) -> Results {
                if (++calls == 1) throw TomeletError::invalidFigureDescriptions();
                throw TomeletError::http(502, "bad gateway");
            },
            kSplittable);
        FAIL() << "expected the HTTP error";
    } catch (const TomeletError& e) {
        EXPECT_EQ(e.errorCase(), TomeletError::Case::http);
        EXPECT_EQ(e.number(), 502);
    }
    EXPECT_EQ(calls, 2);

    // The first half succeeds, the second half fails for good: nothing is returned.
    std::vector<int> four{1, 2, 3, 4};
    bool firstHalfAnswered = false;
    EXPECT_THROW(retry(
                     Items(four), 2, nullptr,
                     [&](Items items) -> Results {
                         if (items.size() == 4) throw TomeletError::invalidFigureDescriptions();
                         // The half that begins with 1 is answered; the half that begins with 3
                         // gets a failure kSplittable doesn't name, so the answers already in hand
                         // are lost with the exception.
                         if (items.front() == 1) {
                             firstHalfAnswered = true;
                             return answer(items);
                         }
                         throw TomeletError::invalidResponse();
                     },
                     kSplittable),
                 TomeletError);
    EXPECT_TRUE(firstHalfAnswered);

    // A single item without fallback fails with its last attempt's failure;
    // a failing fallback's error is the call's.
    std::vector<int> one{7};
    EXPECT_THROW(retry(
                     Items(one), 2, nullptr,
                     [](Items) -> Results { throw TomeletError::invalidBookExport(); },
                     splittingOn(TomeletError::Case::invalidBookExport)),
                 TomeletError);
    try {
        retryBatchBySplitting<int, std::string>(
            Items(one), 2, [](const int&) -> Results { throw TomeletError::documentConflict(); },
            [](Items) -> Results { throw TomeletError::invalidFigureDescriptions(); }, kSplittable);
        FAIL();
    } catch (const TomeletError& e) {
        EXPECT_EQ(e.errorCase(), TomeletError::Case::documentConflict);
    }
}

} // namespace
} // namespace tomelet
