// Collects the figures that the stages of one figure analysis run kept
// without a valid language-model answer, and ends the run once too many
// distinct figures have fallen back. Shared by all batches of the run.
#pragma once

#include "model/figure_analysis_candidate.h"
#include "model/figure_analysis_records.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tomelet {

class FigureValidationFallbackRecorder {
public:
    explicit FigureValidationFallbackRecorder(std::int64_t maximumFigures) : maximumFigures_(maximumFigures) {}

    // Appends the candidate's fallback in `stage`, then throws
    // TomeletError::invalidFigureDescriptions when more than the maximum of
    // distinct figures have fallen back (the entry stays appended). Appending
    // and testing the bound are one step across threads.
    void record(const FigureAnalysisCandidate& candidate, const std::string& stage);

    // The figures recorded under `stage`.
    std::set<std::string> figureIDs(const std::string& stage) const;
    std::vector<FigureValidationFallback> entries() const;

private:
    mutable std::mutex mutex_;
    std::vector<FigureValidationFallback> entries_;
    std::set<std::string> figureIDs_;
    std::int64_t maximumFigures_;
};

} // namespace tomelet
