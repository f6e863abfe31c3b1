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

TEST(PipelineStage, ProgressText) {
    const std::string body = "本文の組み立て：Codex app-serverで紙面とApple OCRの行からページを組み立てています";
    const std::string pages = "ページの動的並列で解析しています";
    const std::string biblio = "ローカルCodex app-serverで書誌情報を解析しています";
    const std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::string>> cases{
        {"完了", 3, 10, "完了"},
        {"再解析完了", 0, 0, "完了"},
        {"完了 ", 0, 0, "本を準備しています"},
        {body, 3, 10, "本文を組み立てています（3/10）"},
        {body, 0, 0, "本文を組み立てています"},
        {body, 12, 10, "本文を組み立てています（12/10）"},
        {pages, 5, 12, "ページを準備しています（5/12）"},
        {pages, 12, 12, "ページを準備しています（12/12）"},
        {pages, 0, 0, "本を準備しています"},
        {biblio, 2, 9, "書誌情報を整理しています"},
        {biblio, 0, 0, "書誌情報を整理しています"},
        {"図表説明を保留し、DoclingDocumentの保存を続けています", 0, 0, "図表を整理しています"},
        {"WebPとOCR manifestをGCSへ直接保存しています", 0, 0, "本を準備しています"},
        {"DoclingDocumentを保存しています", 0, 0, "仕上げを保存しています"},
        {"本文をBGE-M3でベクトルにしています（初回はモデルを取得します）", 4, 4, "本の仕上げをしています"},
        {"Markdownを書き出しています", 0, 0, "書き出しデータを整えています"},
        {"章立てを確認しています", 0, 0, "目次と章・節を整理しています"},
    };
    for (const auto& [message, completed, total, expected] : cases) {
        EXPECT_EQ(pipelineProgressText(message, completed, total), expected) << message << " " << completed << "/" << total;
    }
}

// The reports of one import, in the order they come, in either language:
// the bar only grows and the stages follow in the order they run ("Preparing
// pages (19/20)" at 95 % was followed by "Finishing the book" at 100 % and
// "Assembling the text (0/20)" at 0 %; the Docling analysis, in English,
// said "Organising contents" before any page).
TEST(PipelineStage, OneImportsProgressOnlyGrowsWithItsStagesInOrder) {
    setStringTableDirectory(dataDirectory() / "strings");
    for (const auto language : {InterfaceLanguage::japanese, InterfaceLanguage::english}) {
        setInterfaceLanguage(language);
        const std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> reports{
            {localizedFormat("Tesseract OCR・CPU・%lldスレッドでDocling構造解析を実行しています", {4}), 0, 20},
            {localizedFormat("DoclingとTesseract OCRを最大%lldページの動的並列で解析しています", {4}), 0, 20},
            {localizedFormat("%lld / %lld %@・現在%lld並列", {19, 20, localized("ページ処理済み"), 4}), 19, 20},
            {localizedFormat("%lld / %lld %@・現在%lld並列", {20, 20, localized("ページ処理済み"), 4}), 20, 20},
            {"WebPとOCR manifestをGCSへ直接保存しています", 20, 20},
            {localizedFormat("本文の組み立て 0 / %lld ページ（%@・推論%@・最大%lld並列）", {20, "Ollama", "default", 4}), 0, 20},
            {localizedFormat("本文の組み立て %lld / %lld ページ（%@ %lld・再利用 %lld・失敗 %lld）・現在%lld並列",
                             {20, 20, "Ollama", 20, 0, 0, 4}),
             20, 20},
            {localized("ローカルCodex app-serverで書誌情報を解析しています"), 0, 0},
            {"章立てを確認しています", 0, 0},
            {"完了", 20, 20},
        };
        double before = -1;
        std::vector<std::string> shown;
        for (const auto& [message, completed, total] : reports) {
            const auto progress = pipelineProgress(message, completed, total);
            EXPECT_GE(progress.fraction, before) << message;
            before = progress.fraction;
            if (shown.empty() || shown.back() != progress.text) shown.push_back(progress.text);
        }
        EXPECT_DOUBLE_EQ(before, 1.0);
        const std::vector<std::string> expected{
            localized("本を準備しています"),
            localizedFormat("ページを準備しています（%lld/%lld）", {19, 20}),
            localizedFormat("ページを準備しています（%lld/%lld）", {20, 20}),
            localizedFormat("本文を組み立てています（%lld/%lld）", {0, 20}),
            localizedFormat("本文を組み立てています（%lld/%lld）", {20, 20}),
            localized("書誌情報を整理しています"),
            localized("目次と章・節を整理しています"),
            localized("完了"),
        };
        EXPECT_EQ(shown, expected);
    }
    setInterfaceLanguage(InterfaceLanguage::japanese);
}

TEST(PipelineStage, EnglishTexts) {
    setStringTableDirectory(dataDirectory() / "strings");
    setInterfaceLanguage(InterfaceLanguage::english);
    auto progress = pipelineProgressText("ページ", 2, 9);
    auto label = pipelineStageLabel("page-layout");
    auto cancelled = userFacingMessage(CancellationError(), "x");
    setInterfaceLanguage(InterfaceLanguage::japanese);
    EXPECT_EQ(progress, "Preparing pages (2/9)");
    EXPECT_EQ(label, "Assembling the text");
    EXPECT_EQ(cancelled, "The operation was cancelled.");
}

} // namespace
} // namespace tomelet
