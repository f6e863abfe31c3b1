#include "diagnostics/pipeline_stage.h"

#include "platform/core/localization.h"
#include "platform/core/text.h"

#include <array>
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

struct KeywordGroup {
    std::vector<std::string_view> keywords;
    const char* text;
};

bool containsAny(std::string_view haystack, const std::vector<std::string_view>& words) {
    for (auto w : words) {
        if (haystack.find(w) != std::string_view::npos) return true;
    }
    return false;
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

std::string pipelineProgressText(std::string_view message, std::int64_t completed, std::int64_t total) {
    if (message == "完了" || message == "再解析完了") return localized("完了");
    if (message.find("本文の組み立て") != std::string_view::npos) {
        if (total < 1) return localized("本文を組み立てています");
        return localizedFormat("本文を組み立てています（%lld/%lld）", {completed, total});
    }
    if (completed >= 1 && completed < total) return localizedFormat("ページを準備しています（%lld/%lld）", {completed, total});

    const std::string lowered = text::lowercased(message);
    static const KeywordGroup groups[] = {
        {{"書誌", "タイトル", "奥付"}, "書誌情報を整理しています"},
        {{"図表", "figure"}, "図表を整理しています"},
        {{"markdown", "html", "export", "書き出し"}, "書き出しデータを整えています"},
        {{"章", "節", "structure"}, "目次と章・節を整理しています"},
        {{"保存", "upload", "gcs", "enrichment", "webp"}, "仕上げを保存しています"},
    };
    for (const auto& g : groups) {
        if (containsAny(lowered, g.keywords)) return localized(g.text);
    }
    if (total >= 1 && completed >= total) return localized("本の仕上げをしています");
    return localized("本を準備しています");
}

} // namespace tomelet
