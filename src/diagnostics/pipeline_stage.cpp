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

namespace {

enum class Phase { preparing, assembling, bibliographic, structure, figures, exports, finishing, done };

// Each stage's part of the bar, in the order they run. The page work takes
// the first half-share (rendering and recognition are most of an import's
// time on the books measured), the text's assembly the next largest.
constexpr std::pair<double, double> kPhaseBands[] = {
    {0.0, 0.45}, {0.45, 0.75}, {0.75, 0.8}, {0.8, 0.88}, {0.88, 0.94}, {0.94, 0.97}, {0.97, 1.0}, {1.0, 1.0},
};

struct Classified {
    Phase phase;
    std::string text;
};

// What a report's message says of the stage it comes from, in either
// language (messages are written in the run's). Page work first: its
// messages about page images mention saving too.
Classified classify(std::string_view message, std::int64_t completed, std::int64_t total) {
    if (message == "完了" || message == "再解析完了") return {Phase::done, localized("完了")};
    const std::string lowered = text::lowercased(message);
    auto mentions = [&](std::initializer_list<std::string_view> words) {
        for (auto w : words) {
            if (lowered.find(w) != std::string::npos) return true;
        }
        return false;
    };
    if (mentions({"本文の組み立て", "assembling the text"})) {
        if (total < 1) return {Phase::assembling, localized("本文を組み立てています")};
        return {Phase::assembling, localizedFormat("本文を組み立てています（%lld/%lld）", {completed, total})};
    }
    const bool pageWork = mentions({"ページ処理済み", "ページ再解析済み", "pages processed", "pages reanalysed", "webp",
                                    "ページの動的並列", "pages in parallel"}) ||
                          (mentions({"docling"}) && mentions({"構造解析", "structure analysis"}));
    if (!pageWork) {
        static const std::pair<std::vector<std::string_view>, std::pair<Phase, const char*>> groups[] = {
            {{"書誌", "タイトル", "奥付", "bibliographic", "colophon"}, {Phase::bibliographic, "書誌情報を整理しています"}},
            {{"図表", "figure"}, {Phase::figures, "図表を整理しています"}},
            {{"markdown", "html", "export", "書き出し"}, {Phase::exports, "書き出しデータを整えています"}},
            {{"章", "節", "structure", "chapter"}, {Phase::structure, "目次と章・節を整理しています"}},
            {{"保存", "upload", "gcs", "enrichment", "saving"}, {Phase::finishing, "仕上げを保存しています"}},
        };
        for (const auto& [words, shown] : groups) {
            if (containsAny(lowered, words)) return {shown.first, localized(shown.second)};
        }
    }
    if (total >= 1 && (pageWork || completed < total) && completed >= 1) {
        return {Phase::preparing, localizedFormat("ページを準備しています（%lld/%lld）", {completed, total})};
    }
    if (pageWork) return {Phase::preparing, localized("本を準備しています")};
    if (total >= 1 && completed >= total) return {Phase::finishing, localized("本の仕上げをしています")};
    return {Phase::preparing, localized("本を準備しています")};
}

} // namespace

PipelineProgress pipelineProgress(std::string_view message, std::int64_t completed, std::int64_t total) {
    auto [phase, shown] = classify(message, completed, total);
    const auto [from, to] = kPhaseBands[static_cast<std::size_t>(phase)];
    const double within = total >= 1 ? std::clamp(static_cast<double>(completed) / static_cast<double>(total), 0.0, 1.0) : 0.0;
    return {std::move(shown), from + (to - from) * within};
}

std::string pipelineProgressText(std::string_view message, std::int64_t completed, std::int64_t total) {
    return pipelineProgress(message, completed, total).text;
}

} // namespace tomelet
