/*
 * Checks the records kept when figure analysis falls back or stalls. Fallbacks are grouped by
 * stage, and the same grouping shows in the log metadata; the stall error carries its numbers into
 * a localized description.
 */
#include "model/figure_analysis_records.h"
#include "model/figure_stage_stalled_error.h"

#include "platform/core/localization.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

TEST(FigureValidationFallback, GroupedByStageAndLogMetadata) {
    const FigureValidationFallback a1{"f1", 3, "description"};
    const FigureValidationFallback b{"f1", 3, "crop-review"};
    const FigureValidationFallback a2{"f2", 5, "description"};
    // Groups come in order of first appearance, not by name, and keep the input order inside: a1
    // and a2 join up although b stands between them.
    const auto groups = FigureValidationFallback::groupedByStage({a1, b, a2});
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].first, "description");
    EXPECT_EQ(groups[0].second, (std::vector{a1, a2}));
    EXPECT_EQ(groups[1].first, "crop-review");
    EXPECT_EQ(groups[1].second, (std::vector{b}));
    EXPECT_TRUE(FigureValidationFallback::groupedByStage({}).empty());

    const auto metadata = FigureValidationFallback::logMetadata({a1, a2, b});
    // "count" is the number of stages, not of fallbacks: three fallbacks in two stages give 2.
    // Each entry reads page, then figure id.
    EXPECT_EQ(metadata, (std::map<std::string, std::string>{
                            {"count", "2"}, {"description", "p3:f1,p5:f2"}, {"crop-review", "p3:f1"}}));
    EXPECT_EQ(FigureValidationFallback::logMetadata({}), (std::map<std::string, std::string>{{"count", "0"}}));
}

TEST(FigureStageStalledError, CarriesItsNumbersAndJapaneseDescription) {
    // The description follows the process-wide language, so it must be set before the text is
    // read.
    setInterfaceLanguage(InterfaceLanguage::japanese);
    const FigureStageStalledError error(2, 7, 1805);
    EXPECT_EQ(error.description(), "図表の解析が1805秒進まなかったため中断しました（2 / 7 件の要求が完了）。");
    EXPECT_EQ(error, FigureStageStalledError(2, 7, 1805));
    EXPECT_FALSE(error == FigureStageStalledError(3, 7, 1805));
    EXPECT_EQ(error.domain(), "Tomelet.FigureStageStalledError");
}

} // namespace
} // namespace tomelet
