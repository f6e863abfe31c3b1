// The stage tracker follows a job's stages and, only when a run log is bound
// to the task, begins each of them there with its label.
#include "ingest/processing_stage_tracker.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

void walkThreeStages(ProcessingStageTracker& tracker) {
    tracker.enter("page-processing", "OCR・ページ保存", "3ページ");
    tracker.markDocumentSaved();
    tracker.enter("page-layout", "本文の組み立て", "3ページ");
}

TEST(ProcessingStageTracker, EachStageBeginsInTheBoundRunLogWithItsLabel) {
    auto log = std::make_shared<PipelineRunLog>(std::nullopt, "B");
    auto scope = PipelineRunLog::current.bind(log);
    ProcessingStageTracker tracker("source-download", "元PDFの取得", "本.pdf");
    EXPECT_EQ(tracker.log(), log);
    walkThreeStages(tracker);

    const auto stages = log->snapshot().stages;
    ASSERT_EQ(stages.size(), 3u);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"source-download", "元PDFの取得"}, {"page-processing", "OCR・ページ保存"}, {"page-layout", "本文の組み立て"}};
    for (std::size_t i = 0; i < stages.size(); ++i) {
        EXPECT_EQ(stages[i].stage, expected[i].first);
        EXPECT_EQ(stages[i].label, expected[i].second);
    }
    // The stages before the last are closed.
    EXPECT_TRUE(stages[0].seconds && stages[1].seconds);
    EXPECT_FALSE(stages[2].seconds);
}

TEST(ProcessingStageTracker, WithoutARunLogTheStagesAreFollowedAlike) {
    ProcessingStageTracker tracker("source-upload", "元PDFの保存", "本.pdf");
    EXPECT_EQ(tracker.log(), nullptr);
    EXPECT_FALSE(tracker.documentSaved());
    walkThreeStages(tracker);
    EXPECT_EQ(tracker.stage(), "page-layout");
    EXPECT_EQ(tracker.label(), "本文の組み立て");
    EXPECT_EQ(tracker.target(), "3ページ");
    // Saving the document is never undone by a later stage.
    EXPECT_TRUE(tracker.documentSaved());
}

} // namespace
} // namespace tomelet
