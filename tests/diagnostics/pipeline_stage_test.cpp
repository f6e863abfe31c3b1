#include "diagnostics/pipeline_stage.h"

#include "diagnostics/user_facing_message.h"
#include "platform/core/info_dictionary.h"
#include "platform/core/localization.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace tomelet {
namespace {

constexpr const char* kGeneral = "この工程を完了できませんでした。もう一度お試しください。";

TEST(PipelineStage, LabelsAndReviewExplanations) {
    EXPECT_EQ(pipelineStageLabel("source-download"), "本の読み込み");
    EXPECT_EQ(pipelineStageLabel("docling-base-upload"), "ページの準備");
    EXPECT_EQ(pipelineStageLabel("structure-upload"), "目次と章・節の準備");
    EXPECT_EQ(pipelineStageLabel("completion"), "仕上げ");
    EXPECT_EQ(pipelineStageLabel(""), "書籍の準備");
    EXPECT_EQ(pipelineStageLabel("Page-Layout"), "書籍の準備");
    EXPECT_EQ(pipelineStageLabel("page-layout "), "書籍の準備");

    ProcessingIssue issue;
    issue.stage = "completion";
    EXPECT_EQ(pipelineStageReviewMessage(issue), kGeneral);
    issue.stage = "source-upload";
    EXPECT_EQ(pipelineStageReviewMessage(issue), "本を読み込めませんでした。元のPDFを確認してください。");
    issue.stage = "page-layout";
    EXPECT_EQ(pipelineStageReviewMessage(issue),
              "一部のページの本文を組み立てられなかったため、機械的に補いました。後からもう一度実行できます。");
    issue.stage = "figure-description";
    EXPECT_EQ(pipelineStageReviewMessage(issue), "図表の整理を完了できませんでした。後からもう一度実行できます。");
    issue.stage = "unknown";
    EXPECT_EQ(pipelineStageReviewMessage(issue), kGeneral);
}

// Each part's line is made from its part and counts alone, whatever the
// run's own line says.
TEST(PipelineStage, ProgressText) {
    using P = PipelineProgressStage;
    const std::vector<std::tuple<P, std::int64_t, std::int64_t, std::string>> cases{
        {P::done, 3, 10, "完了"},
        {P::done, 0, 0, "完了"},
        {P::assembling, 3, 10, "本文を組み立てています（3/10）"},
        {P::assembling, 0, 0, "本文を組み立てています"},
        {P::assembling, 12, 10, "本文を組み立てています（12/10）"},
        {P::pages, 5, 12, "ページを準備しています（5/12）"},
        {P::pages, 12, 12, "ページを準備しています（12/12）"},
        {P::pages, 0, 12, "本を準備しています"},
        {P::pages, 0, 0, "本を準備しています"},
        {P::bibliographic, 2, 9, "書誌情報を整理しています"},
        {P::bibliographic, 0, 0, "書誌情報を整理しています"},
        {P::structure, 8, 8, "目次と章・節を整理しています"},
        {P::figures, 0, 0, "図表を整理しています"},
        {P::finishing, 8, 8, "本の仕上げをしています"},
    };
    for (const auto& [stage, completed, total, expected] : cases) {
        EXPECT_EQ(pipelineProgress(stage, completed, total).text, expected)
            << static_cast<int>(stage) << " " << completed << "/" << total;
    }
}

// The reports of one import, in the order a run makes them, in either
// language: the bar only grows and each part's line follows the one before
// ("Preparing pages (19/20)" at 95 % was followed by "Finishing the book" at
// 100 % and "Assembling the text (0/20)" at 0 %: the bibliographic details,
// which run before the text's assembly, had the later share). The parts
// come from where each report is made, not from its words: the conversion's
// line "Docling構造解析" is the pages' work, not the contents'.
TEST(PipelineStage, OneImportsProgressOnlyGrowsWithItsStagesInOrder) {
    using P = PipelineProgressStage;
    setStringTableDirectory(dataDirectory() / "strings");
    for (const auto language : {InterfaceLanguage::japanese, InterfaceLanguage::english}) {
        setInterfaceLanguage(language);
        const std::vector<PipelineProgressReport> reports{
            {P::pages, 0, 20, localizedFormat("Tesseract OCR・CPU・%lldスレッドでDocling構造解析を実行しています", {4})},
            {P::pages, 0, 20, localizedFormat("DoclingとTesseract OCRを最大%lldページの動的並列で解析しています", {4})},
            {P::pages, 19, 20, localizedFormat("%lld / %lld %@・現在%lld並列", {19, 20, localized("ページ処理済み"), 4})},
            {P::pages, 20, 20, localizedFormat("%lld / %lld %@・現在%lld並列", {20, 20, localized("ページ処理済み"), 4})},
            {P::pages, 20, 20, localized("WebPとOCR manifestをGCSへ直接保存しています")},
            {P::bibliographic, 20, 20, localizedFormat("%@で書誌情報を解析しています", {"Ollama"})},
            {P::assembling, 0, 20,
             localizedFormat("本文の組み立て 0 / %lld ページ（%@・推論%@・最大%lld並列）", {20, "Ollama", "default", 4})},
            {P::assembling, 20, 20,
             localizedFormat("本文の組み立て %lld / %lld ページ（%@ %lld・再利用 %lld・失敗 %lld）・現在%lld並列",
                             {20, 20, "Ollama", 20, 0, 0, 4})},
            {P::structure, 20, 20, localizedFormat("%@で本文の見出しと目次から章・節構造を整理しています", {"Ollama"})},
            {P::figures, 20, 20, localizedFormat("%@で図表範囲を最終確認し、説明しています", {"Ollama"})},
            {P::finishing, 20, 20, localizedFormat("%@の解析結果をDoclingDocumentへ統合しています", {"Ollama"})},
            {P::done, 20, 20, localized("完了")},
        };
        double before = -1;
        std::vector<std::string> shown;
        for (const auto& report : reports) {
            const auto progress = pipelineProgress(report);
            EXPECT_GE(progress.fraction, before) << report.message;
            before = progress.fraction;
            if (shown.empty() || shown.back() != progress.text) shown.push_back(progress.text);
        }
        EXPECT_DOUBLE_EQ(before, 1.0);
        // The finishing part begins short of the end: only done is whole.
        EXPECT_LT(pipelineProgress(P::finishing, 20, 20).fraction, 1.0);
        const std::vector<std::string> expected{
            localized("本を準備しています"),
            localizedFormat("ページを準備しています（%lld/%lld）", {19, 20}),
            localizedFormat("ページを準備しています（%lld/%lld）", {20, 20}),
            localized("書誌情報を整理しています"),
            localizedFormat("本文を組み立てています（%lld/%lld）", {0, 20}),
            localizedFormat("本文を組み立てています（%lld/%lld）", {20, 20}),
            localized("目次と章・節を整理しています"),
            localized("図表を整理しています"),
            localized("本の仕上げをしています"),
            localized("完了"),
        };
        EXPECT_EQ(shown, expected);
    }
    setInterfaceLanguage(InterfaceLanguage::japanese);
}

TEST(PipelineStage, EnglishTexts) {
    setStringTableDirectory(dataDirectory() / "strings");
    setInterfaceLanguage(InterfaceLanguage::english);
    auto progress = pipelineProgress(PipelineProgressStage::pages, 2, 9).text;
    auto label = pipelineStageLabel("page-layout");
    auto cancelled = userFacingMessage(CancellationError(), "x");
    setInterfaceLanguage(InterfaceLanguage::japanese);
    EXPECT_EQ(progress, "Preparing pages (2/9)");
    EXPECT_EQ(label, "Assembling the text");
    EXPECT_EQ(cancelled, "The operation was cancelled.");
}

} // namespace
} // namespace tomelet
