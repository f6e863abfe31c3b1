#include "diagnostics/pipeline_stage.h"

#include "platform/core/localization.h"
#include "platform/core/text.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace tomelet {

namespace {

constexpr const char* kGeneralExplanation = "この工程を完了できませんでした。もう一度お試しください。";
constexpr const char* kSourceExplanation = "本を読み込めませんでした。元のPDFを確認してください。";
constexpr const char* kProviderExplanation = "解析に使うAIに接続できませんでした。設定を確認してください。";

struct Stage {
    std::string_view identifier;
    const char* label;
    const char* explanation;
};

constexpr std::array kStages{
    Stage{"source-upload", "本の読み込み", kSourceExplanation},
    Stage{"source-download", "本の読み込み", kSourceExplanation},
    Stage{"provider-readiness", "AIの接続確認", kProviderExplanation},
    Stage{"page-processing", "ページの準備", kGeneralExplanation},
    Stage{"docling-conversion", "ページの準備", kGeneralExplanation},
    Stage{"docling-base-upload", "ページの準備", kGeneralExplanation},
    Stage{"reading-layout", "読み方の設定", kGeneralExplanation},
    Stage{"bibliographic-analysis", "書誌情報の準備", kGeneralExplanation},
    Stage{"page-layout", "本文の組み立て",
          "一部のページの本文を組み立てられなかったため、機械的に補いました。後からもう一度実行できます。"},
    Stage{"structure-analysis", "目次と章・節の準備", kGeneralExplanation},
    Stage{"structure-upload", "目次と章・節の準備", kGeneralExplanation},
    Stage{"figure-description", "図表の準備", "図表の整理を完了できませんでした。後からもう一度実行できます。"},
    Stage{"docling-enrichment", "仕上げ", kGeneralExplanation},
    Stage{"completion", "仕上げ", kGeneralExplanation},
};

const Stage* findStage(std::string_view identifier) {
    for (const auto& s : kStages) {
        if (s.identifier == identifier) return &s;
    }
    return nullptr;
}

} // namespace

std::string pipelineStageLabel(std::string_view stage) {
    const Stage* s = findStage(stage);
    return localized(s ? s->label : "書籍の準備");
}

std::string pipelineStageReviewMessage(std::string_view stage) {
    const Stage* s = findStage(stage);
    return localized(s ? s->explanation : kGeneralExplanation);
}

std::string pipelineStageReviewMessage(const ProcessingIssue& issue) {
    // The provider's name is the issue's target: the user learns which one to start or set up.
    if (issue.stage == "provider-readiness" && !issue.target.empty()) {
        return localizedFormat("%@に接続できませんでした。起動しているかと、設定の接続先を確認してください。",
                               {issue.target});
    }
    return pipelineStageReviewMessage(issue.stage);
}

std::string pipelineIssueSummary(const ProcessingIssue& issue) {
    const bool ownWords = issue.stage != "provider-readiness" && !text::isBlank(issue.message);
    return pipelineStageLabel(issue.stage) + ": " +
           (ownWords ? relocalized(issue.message) : pipelineStageReviewMessage(issue));
}

namespace {

// Each part's share of the bar, in the order the parts run. The pages take
// the first half (rendering and recognition are most of an import's time on
// the books measured), the text's assembly the next largest share; the
// shares are estimates, not measured per book.
constexpr std::pair<double, double> kStageBands[] = {
    {0.0, 0.5},   // pages
    {0.5, 0.55},  // bibliographic
    {0.55, 0.8},  // assembling
    {0.8, 0.87},  // structure
    {0.87, 0.94}, // figures
    {0.94, 1.0},  // finishing
    {1.0, 1.0},   // done
};

std::string stageText(PipelineProgressStage stage, std::int64_t completed, std::int64_t total) {
    switch (stage) {
    case PipelineProgressStage::pages:
        if (total >= 1 && completed >= 1)
            return localizedFormat("ページを準備しています（%lld/%lld）", {completed, total});
        return localized("本を準備しています");
    case PipelineProgressStage::bibliographic: return localized("書誌情報を整理しています");
    case PipelineProgressStage::assembling:
        if (total < 1) return localized("本文を組み立てています");
        return localizedFormat("本文を組み立てています（%lld/%lld）", {completed, total});
    case PipelineProgressStage::structure: return localized("目次と章・節を整理しています");
    case PipelineProgressStage::figures: return localized("図表を整理しています");
    case PipelineProgressStage::finishing: return localized("本の仕上げをしています");
    case PipelineProgressStage::done: return localized("完了");
    }
    return localized("本を準備しています");
}

} // namespace

PipelineProgress pipelineProgress(PipelineProgressStage stage, std::int64_t completed, std::int64_t total) {
    const auto [from, to] = kStageBands[static_cast<std::size_t>(stage)];
    // Only the pages and the text's assembly count their way through their
    // part; the other parts report the book's page count, not how far they
    // are, and stand at their part's start until the next one begins.
    const bool counted = stage == PipelineProgressStage::pages || stage == PipelineProgressStage::assembling;
    const double within = counted && total >= 1
                              ? std::clamp(static_cast<double>(completed) / static_cast<double>(total), 0.0, 1.0)
                              : 0.0;
    return {stageText(stage, completed, total), from + (to - from) * within};
}

PipelineProgress pipelineProgress(const PipelineProgressReport& report) {
    return pipelineProgress(report.stage, report.completed, report.total);
}

} // namespace tomelet
