// The figure analysis run: the provider check, the crop stage, the figures'
// order and neighbours, the description batches and the images.
#include "figures/figure_description_analyzer.h"

#include "figures/figure_request_tracing.h"
#include "model/llm_provider_error.h"
#include "model/tomelet_error.h"

#include <algorithm>

namespace tomelet {

// Carries a run from the provider check to the finished images. analyze lets both crop passes
// settle the figures first, because the descriptions, their neighbour labels and the images are
// all made from the kept candidates. One recorder, created in analyze, goes through the crop and
// description stages, so their fallbacks share a single bound and end up in one list. Requests go
// through completeWithRetries, which selects the provider again for every attempt.
OpenAIFigureDescriptionAnalyzer::OpenAIFigureDescriptionAnalyzer(FigureAnalyzerOptions options)
    : options_(std::move(options)) {}

// Works on a copy, so the configured runner stays as it is and a stop token set there is replaced
// by the run's own.
FigureBatchRunOptions OpenAIFigureDescriptionAnalyzer::runOptions(std::stop_token stop) const {
    auto run = options_.runner;
    run.stop = stop;
    return run;
}

// The stop token goes to the retry loop and to the provider, so it reaches both the pauses and a
// request under way. `identity` may be null.
std::string OpenAIFigureDescriptionAnalyzer::completeWithRetries(const llm::StructuredCompletionRequest& request,
                                                                 std::stop_token stop,
                                                                 llm::ProviderIdentity* identity) const {
    llm::TransientRetryOptions retry;
    retry.delays = options_.transientRetryDelays;
    retry.sleeper = options_.sleeper;
    retry.stop = stop;
    return llm::withTransientRetries(retry, [&] {
        // Each attempt asks the settings afresh: a provider chosen meanwhile
        // takes over from the next attempt.
        // The identity is taken from the instance that is about to answer,
        // before it sends: it reads the model from the settings as it starts.
        const auto provider = llm::selectedStructuredCompletionProvider(options_.providers);
        const auto sender = provider->identity();
        auto answer = provider->complete(request, stop);
        // Set only after the answer has arrived: an attempt that throws leaves it untouched, and
        // after a change of provider it names the one whose answer is returned.
        if (identity) *identity = sender;
        return answer;
    });
}

// analyze calls this before any crop work, so a provider that can't take images fails the run
// before a request is sent.
void OpenAIFigureDescriptionAnalyzer::ensureFigureProviderReady(std::stop_token stop) const {
    const auto provider = llm::selectedStructuredCompletionProvider(options_.providers);
    provider->ensureReady(stop);
    if (!provider->supportsImageInput(stop)) throw LLMProviderError::imageInputUnsupported();
}

// Small runs get a fixed allowance, larger ones a quarter rounded down: 12 candidates allow 3, 15
// still 3, 16 allow 4 and 100 allow 25.
std::int64_t OpenAIFigureDescriptionAnalyzer::fallbackBound(std::size_t candidates) {
    return candidates <= 12 ? 3 : static_cast<std::int64_t>(candidates / 4);
}

// Gives reading order from top to bottom within each page. A crop at y 0.6 with height 0.3 comes
// before one at y 0.7 with height 0.1, since their tops are 0.9 and 0.8. The id settles equal
// tops, so the result doesn't depend on the order of the input.
OpenAIFigureDescriptionAnalyzer::Candidates OpenAIFigureDescriptionAnalyzer::sortForDescription(
    const Candidates& candidates) {
    Candidates sorted = candidates;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        if (a.figure.pageNumber != b.figure.pageNumber) return a.figure.pageNumber < b.figure.pageNumber;
        // Page units grow upwards: a larger top edge stands higher.
        const double topA = a.figure.crop.y + a.figure.crop.height;
        const double topB = b.figure.crop.y + b.figure.crop.height;
        if (topA != topB) return topA > topB;
        return a.figure.id < b.figure.id;
    });
    return sorted;
}

// Expects the order of sortForDescription, since neighbours and default positions are taken from
// the index. The map is keyed by figure id, so a repeated id would keep only the later context.
std::map<std::string, FigureSequenceContext> OpenAIFigureDescriptionAnalyzer::makeSequenceContexts(
    const Candidates& sorted) {
    std::map<std::string, FigureSequenceContext> contexts;
    const auto n = sorted.size();
    auto labelOf = [](const FigureAnalysisCandidate& c) { return c.figure.kind + c.figure.number; };
    for (std::size_t i = 0; i < n; ++i) {
        const auto& candidate = sorted[i];
        FigureSequenceContext context;
        // Values the candidate brings along win over those counted here, so a figure analysed
        // alone can keep its place in a longer sequence. Without them, the second of three gets
        // position 2 and total 3.
        context.position = candidate.sequencePosition.value_or(static_cast<std::int64_t>(i + 1));
        context.total = candidate.sequenceTotal.value_or(static_cast<std::int64_t>(n));
        context.previousLabel = candidate.previousLabel;
        // The first figure has no neighbour before it and the last none after it; those labels
        // stay empty unless the candidate supplied them.
        if (!context.previousLabel && i > 0) context.previousLabel = labelOf(sorted[i - 1]);
        context.nextLabel = candidate.nextLabel;
        if (!context.nextLabel && i + 1 < n) context.nextLabel = labelOf(sorted[i + 1]);
        contexts[candidate.figure.id] = std::move(context);
    }
    return contexts;
}

FigureDescriptionAnalysis OpenAIFigureDescriptionAnalyzer::analyze(const std::string& bookTitle,
                                                                   const Candidates& candidates, bool isSingleFigure,
                                                                   std::stop_token stop) {
    if (candidates.empty()) throw TomeletError::invalidFigureDescriptions();
    ensureFigureProviderReady(stop);
    // The bound is taken from all candidates, before any rejection, so it doesn't shrink as
    // figures drop out.
    FigureValidationFallbackRecorder recorder(fallbackBound(candidates.size()));

    // The recorder goes to both kinds of run: a single figure's review has no
    // fallback anyway, and its verification fallback belongs in the result.
    const auto [kept, rejected] = reviewAndVerifyCrops(bookTitle, candidates, isSingleFigure, &recorder, stop);

    std::vector<BookFigureUpsert> figures;
    // With every figure rejected no description is requested, but the result is still built and
    // carries the recorded fallbacks.
    if (!kept.empty()) {
        // Sorting serves the contexts only; the batches below follow the order of `kept`. They are
        // cut without regard to pages, so a figure's neighbour may be in another batch, which is
        // why contexts are made for the whole run first.
        const auto contexts = makeSequenceContexts(sortForDescription(kept));
        const auto profile = options_.profile();
        const auto size = static_cast<std::size_t>(std::max<std::int64_t>(1, profile.figureDescriptionFiguresPerRequest));
        std::vector<Candidates> batches;
        for (std::size_t start = 0; start < kept.size(); start += size) {
            batches.emplace_back(kept.begin() + static_cast<std::ptrdiff_t>(start),
                                 kept.begin() + static_cast<std::ptrdiff_t>(std::min(kept.size(), start + size)));
        }
        FigureOperation<BookFigureUpsert> perFigure;
        // A single figure gets no substitute description, so the operation stays empty for it.
        if (!isSingleFigure) {
            perFigure = [&recorder](const FigureAnalysisCandidate& candidate) {
                recorder.record(candidate, "description");
                return std::vector<BookFigureUpsert>{makeFallbackUpsert(candidate)};
            };
        }
        figures = runFigureBatches(
            batches, profile.figureAIConcurrency,
            [&](const Candidates& batch, std::stop_token batchStop) {
                return traceFigureDescriptionRequest(
                    "description", batch,
                    [&](std::span<const FigureAnalysisCandidate> part) {
                        return requestDescriptions(bookTitle, Candidates(part.begin(), part.end()), contexts,
                                                   batchStop);
                    },
                    perFigure, batchStop);
            },
            options_.stallLimit(), runOptions(stop));

        // Only fallbacks of the first crop pass change the source text; those of verification or
        // description leave it alone.
        const auto fellBack = recorder.figureIDs("crop-review");
        for (auto& figure : figures) {
            if (!fellBack.contains(figure.id)) continue;
            const std::string from = "codex-crop-review", to = "crop-fallback";
            // Replaces every occurrence, turning "codex-crop-review" into "crop-fallback", and
            // continues the search behind the inserted text.
            for (auto at = figure.source.find(from); at != std::string::npos; at = figure.source.find(from, at)) {
                figure.source.replace(at, from.size(), to);
                at += to.size();
            }
        }
    }

    // The image folder is made after all requests, so a failed request leaves none behind. From
    // here the path is only moved into the result, and removing the folder becomes the caller's
    // task.
    auto bundle = FigureImageArtifactBundle::make(kept, false, options_.encoder, options_.processors);
    FigureDescriptionAnalysis analysis;
    analysis.figures = std::move(figures);
    analysis.images = std::move(bundle.images);
    analysis.temporaryDirectory = std::move(bundle.temporaryDirectory);
    analysis.validationFallbacks = recorder.entries();
    return analysis;
}

} // namespace tomelet
