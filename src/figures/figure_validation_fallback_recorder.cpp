/*
 * Keeps a mutex-guarded list of fallbacks and a set of their distinct figure ids, whose size
 * decides when recording throws; the readers return copies, so callers hold no reference into the
 * shared state.
 */
#include "figures/figure_validation_fallback_recorder.h"

#include "model/tomelet_error.h"

namespace tomelet {

void FigureValidationFallbackRecorder::record(const FigureAnalysisCandidate& candidate, const std::string& stage) {
    std::lock_guard lock(mutex_);
    entries_.push_back({candidate.figure.id, candidate.figure.pageNumber, stage});
    figureIDs_.insert(candidate.figure.id);
    // With a maximum of 2, the third distinct figure throws; one recorded in two stages counts
    // once.
    if (static_cast<std::int64_t>(figureIDs_.size()) > maximumFigures_) throw TomeletError::invalidFigureDescriptions();
}

std::set<std::string> FigureValidationFallbackRecorder::figureIDs(const std::string& stage) const {
    std::lock_guard lock(mutex_);
    std::set<std::string> ids;
    for (const auto& entry : entries_) {
        if (entry.stage == stage) ids.insert(entry.figureId);
    }
    return ids;
}

std::vector<FigureValidationFallback> FigureValidationFallbackRecorder::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

} // namespace tomelet
