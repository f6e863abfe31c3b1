/*
 * Checks that the recorder limits how many distinct figures may fall back, not how many entries it
 * holds, and that entries can be read back by stage.
 */
#include "figures/figure_validation_fallback_recorder.h"

#include "model/tomelet_error.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

FigureAnalysisCandidate fallbackCandidate(std::string id, std::int64_t page) {
    FigureAnalysisCandidate c;
    c.figure.id = std::move(id);
    c.figure.pageNumber = page;
    return c;
}

TEST(FigureValidationFallbackRecorder, BoundCountsDistinctFiguresAndThrowsAfterAppending) {
    FigureValidationFallbackRecorder recorder(3);
    recorder.record(fallbackCandidate("f1", 1), "crop-review");
    recorder.record(fallbackCandidate("f2", 2), "description");
    recorder.record(fallbackCandidate("f3", 3), "description");
    // Makes four entries but still three distinct ids, so the limit of 3 is not exceeded.
    recorder.record(fallbackCandidate("f1", 1), "description"); // a repeat in another stage
    try {
        recorder.record(fallbackCandidate("f4", 4), "crop-verification");
        FAIL() << "a fourth distinct figure is one too many";
    } catch (const TomeletError& e) {
        EXPECT_EQ(e.errorCase(), TomeletError::Case::invalidFigureDescriptions);
    }
    const auto entries = recorder.entries();
    // Four accepted records plus f4, which is stored before the throw.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries.back(), (FigureValidationFallback{"f4", 4, "crop-verification"}));
    EXPECT_EQ(recorder.figureIDs("crop-review"), (std::set<std::string>{"f1"}));
    // The repeated f1 appears under both of its stages.
    EXPECT_EQ(recorder.figureIDs("description"), (std::set<std::string>{"f1", "f2", "f3"}));
    // A stage without entries gives an empty set.
    EXPECT_TRUE(recorder.figureIDs("other").empty());
}

} // namespace
} // namespace tomelet
