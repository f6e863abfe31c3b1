// What passes out of and through a figure analysis run: its result, the
// figures a stage kept without a valid language-model answer, and a figure's
// place among the figures of the run.
#pragma once

#include "model/figure_records.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

// One figure a stage ("crop-review", "crop-verification" or "description")
// kept without a valid answer.
struct FigureValidationFallback {
    std::string figureId;
    std::int64_t pageNumber = 0;
    std::string stage;

    friend bool operator==(const FigureValidationFallback&, const FigureValidationFallback&) = default;
    std::size_t hash() const { return hashValues(figureId, pageNumber, stage); }

    // The fallbacks by stage, each list in input order; stages in order of
    // first occurrence.
    static std::vector<std::pair<std::string, std::vector<FigureValidationFallback>>> groupedByStage(
        const std::vector<FigureValidationFallback>& fallbacks);

    // The figure ids of each stage's fallbacks, in input order (what the
    // run records keep of them).
    static std::map<std::string, std::vector<std::string>> figureIdsByStage(
        const std::vector<FigureValidationFallback>& fallbacks);

    // Activity-log metadata of a run's fallbacks: "count" (distinct figures)
    // and per stage its entries as "p<page>:<figure id>" joined by ",".
    static std::map<std::string, std::string> logMetadata(const std::vector<FigureValidationFallback>& fallbacks);
};

// The result of a figure analysis run. The caller owns `temporaryDirectory`,
// which holds the image files.
struct FigureDescriptionAnalysis {
    std::vector<BookFigureUpsert> figures;
    std::vector<FigureImageArtifact> images;
    std::filesystem::path temporaryDirectory;
    std::vector<FigureValidationFallback> validationFallbacks;
};

// Where a figure stands among the figures of a run (position from 1).
struct FigureSequenceContext {
    std::int64_t position = 0;
    std::int64_t total = 0;
    std::optional<std::string> previousLabel;
    std::optional<std::string> nextLabel;

    friend bool operator==(const FigureSequenceContext&, const FigureSequenceContext&) = default;
};

} // namespace tomelet

template <>
struct std::hash<tomelet::FigureValidationFallback> {
    std::size_t operator()(const tomelet::FigureValidationFallback& v) const noexcept { return v.hash(); }
};
