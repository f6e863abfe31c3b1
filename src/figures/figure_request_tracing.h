// Figure requests to a language model as the run log records them: while a
// run log is bound to the task, each crop-review, crop-verification and
// description request runs with a fresh request trace bound (the providers'
// retry code counts its transient retries there) and ends as one figure
// request in the run log, whether it succeeded or not. Without a run log the
// requests just run. Also the one-figure-at-a-time fallback of a batch that
// failed transiently.
#pragma once

#include "diagnostics/codex_request_trace.h"
#include "diagnostics/pipeline_run_log.h"
#include "llm/transient_retry.h"
#include "local/batch_retry.h"
#include "model/figure_analysis_candidate.h"
#include "model/figure_records.h"
#include "model/tomelet_error.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace tomelet {

// How many characters (grapheme clusters) of an error's description a trace
// or a figure request keeps.
inline constexpr std::size_t kFigureRequestErrorCharacters = 300;

template <class Result>
using FigureOperation = std::function<std::vector<Result>(const FigureAnalysisCandidate&)>;

// After a batch request failed with `error`: when the failure is transient,
// a per-figure operation is given and `stop` has not fired, marks the bound
// trace as fallen back and runs the per-figure operation for each candidate,
// strictly one after another, concatenating the results in candidate order
// (an empty list for no candidates). Otherwise, and on the first per-figure
// failure, the error is rethrown.
template <class Result>
std::vector<Result> runFigureBatchWithTransientFallback(const std::exception_ptr& error,
                                                        const std::vector<FigureAnalysisCandidate>& candidates,
                                                        const FigureOperation<Result>& perFigure,
                                                        std::stop_token stop = {}) {
    // A cancelled task gets its error back: the fallback would only start
    // more requests nobody waits for.
    if (!perFigure || stop.stop_requested() || !llm::isTransientCompletionError(error)) std::rethrow_exception(error);
    if (auto trace = CodexRequestTrace::current.get()) {
        const auto failure = errorFrom(error);
        trace->recordFallback(text::graphemePrefix(failure ? failure->description() : std::string(),
                                                   kFigureRequestErrorCharacters));
    }
    std::vector<Result> results;
    for (const auto& candidate : candidates) {
        auto part = perFigure(candidate);
        results.insert(results.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    return results;
}

namespace detail {

// Runs `request` under a fresh trace and records it in the bound run log.
template <class F>
auto traceFigureRequest(const std::string& stage, const std::vector<FigureAnalysisCandidate>& candidates, F&& request)
    -> decltype(request()) {
    const auto log = PipelineRunLog::current.get();
    if (!log) return request();

    PipelineRunLog::FigureRequest record;
    record.stage = stage;
    for (const auto& candidate : candidates) {
        record.figureIds.push_back(candidate.figure.id);
        record.pages.push_back(candidate.figure.pageNumber);
    }
    const auto clock = Clock::shared();
    const auto start = clock->wallNow();
    const auto trace = std::make_shared<CodexRequestTrace>();
    auto finish = [&](const std::optional<std::string>& failure) {
        // The trace is read after the request ended and before the run log
        // is touched, so the two locks are never held together.
        const auto state = trace->state();
        record.seconds = roundedToTenth(std::chrono::duration<double>(clock->wallNow() - start).count());
        record.transientRetries = state.retries;
        if (failure) {
            record.outcome = "failed";
            record.error = text::graphemePrefix(*failure, kFigureRequestErrorCharacters);
        } else {
            record.outcome = state.fallback ? "transient-fallback" : "ok";
            record.error = state.error;
        }
        log->recordFigureRequest(std::move(record));
    };
    try {
        auto result = CodexRequestTrace::current.withValue(trace, request);
        finish(std::nullopt);
        return result;
    } catch (...) {
        const auto error = currentError();
        finish(error ? error->description() : std::string());
        throw;
    }
}

} // namespace detail

// The crop review of `candidates` (stage "crop-review"), traced.
template <class F>
auto traceCropReviewRequest(const std::string& stage, const std::vector<FigureAnalysisCandidate>& candidates,
                            F&& request) -> decltype(request()) {
    return detail::traceFigureRequest(stage, candidates, std::forward<F>(request));
}

// The crop verification of `candidates` (stage "crop-verification"), traced.
template <class F>
auto traceCropVerificationRequest(const std::string& stage, const std::vector<FigureAnalysisCandidate>& candidates,
                                  F&& request) -> decltype(request()) {
    return detail::traceFigureRequest(stage, candidates, std::forward<F>(request));
}

// The descriptions of `candidates` (stage "description"), traced: the batch
// goes through the batch-splitting retry (two sends per list, splitting on
// invalidFigureDescriptions, single figures falling to `perFigure`), and a
// failure of that through the transient one-by-one fallback.
inline std::vector<BookFigureUpsert> traceFigureDescriptionRequest(
    const std::string& stage, const std::vector<FigureAnalysisCandidate>& candidates,
    const std::function<std::vector<BookFigureUpsert>(std::span<const FigureAnalysisCandidate>)>& batchOperation,
    const FigureOperation<BookFigureUpsert>& perFigure, std::stop_token stop = {}) {
    return detail::traceFigureRequest(stage, candidates, [&] {
        try {
            return retryBatchBySplitting<FigureAnalysisCandidate, BookFigureUpsert>(
                std::span<const FigureAnalysisCandidate>(candidates), 2, perFigure, batchOperation,
                splittingOn(TomeletError::Case::invalidFigureDescriptions));
        } catch (...) {
            return runFigureBatchWithTransientFallback<BookFigureUpsert>(std::current_exception(), candidates,
                                                                         perFigure, stop);
        }
    });
}

} // namespace tomelet
