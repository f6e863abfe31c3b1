/*
 * Groups validation fallbacks by stage and derives two summaries from the groups. groupedByStage
 * keeps the stages in order of first appearance, while the summaries are maps and so come out
 * sorted by stage name.
 */
#include "model/figure_analysis_records.h"

#include <algorithm>
#include <set>

namespace tomelet {

std::vector<std::pair<std::string, std::vector<FigureValidationFallback>>> FigureValidationFallback::groupedByStage(
    const std::vector<FigureValidationFallback>& fallbacks) {
    std::vector<std::pair<std::string, std::vector<FigureValidationFallback>>> groups;
    for (const auto& fallback : fallbacks) {
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == fallback.stage; });
        // The insertion can move the groups in memory, so the iterator it returns replaces the old
        // one.
        if (it == groups.end()) it = groups.insert(groups.end(), {fallback.stage, {}});
        it->second.push_back(fallback);
    }
    return groups;
}

std::map<std::string, std::vector<std::string>> FigureValidationFallback::figureIdsByStage(
    const std::vector<FigureValidationFallback>& fallbacks) {
    std::map<std::string, std::vector<std::string>> byStage;
    for (const auto& [stage, entries] : groupedByStage(fallbacks)) {
        auto& ids = byStage[stage];
        // Repeats are kept: a figure that fell back twice in a stage is listed twice.
        for (const auto& entry : entries) ids.push_back(entry.figureId);
    }
    return byStage;
}

std::map<std::string, std::string> FigureValidationFallback::logMetadata(
    const std::vector<FigureValidationFallback>& fallbacks) {
    // The set makes "count" the number of distinct figures, not of fallbacks.
    std::set<std::string> figures;
    for (const auto& fallback : fallbacks) figures.insert(fallback.figureId);
    std::map<std::string, std::string> metadata{{"count", std::to_string(figures.size())}};
    for (const auto& [stage, entries] : groupedByStage(fallbacks)) {
        std::string value;
        for (const auto& entry : entries) {
            if (!value.empty()) value += ',';
            value += "p" + std::to_string(entry.pageNumber) + ":" + entry.figureId;
        }
        // Two entries read like "p3:a,p7:b".
        metadata[stage] = value;
    }
    return metadata;
}

} // namespace tomelet
