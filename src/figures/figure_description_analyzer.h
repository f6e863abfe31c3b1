// The figure analysis of a book (or of one figure the reader picked): the
// selected language model keeps or rejects each detected figure and settles
// its crop in two checked passes, then describes every kept figure; figures
// it can't answer for keep their OCR data within a bound. The kept figures'
// images end as WebP files in a folder the caller takes over.
#pragma once

#include "figures/figure_batch_runner.h"
#include "figures/figure_validation_fallback_recorder.h"
#include "llm/provider_selection.h"
#include "llm/structured_completion.h"
#include "llm/transient_retry.h"
#include "local/local_page_webp_encoder.h"
#include "local/local_processing_profile.h"
#include "model/figure_analysis_candidate.h"
#include "model/figure_analysis_records.h"
#include "model/figure_records.h"
#include "model/json_value.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace tomelet {

// What one crop request may do: a detector's candidate may be rejected; a
// figure the user picked and a reviewed crop may only be accepted or moved.
enum class FigureCropReviewMode { review, humanSelected, verification };

// One figure of a crop answer.
struct FigureCropReviewDraft {
    std::string id;
    std::string action; // "accept", "adjust" or "reject"
    NormalizedRect crop;
    double confidence = 0;
    std::string reason;
};

struct FigureCropReviewBatch {
    std::vector<FigureCropReviewDraft> figures;
};

struct FigureCropReviewOutcome {
    FigureAnalysisCandidate candidate;
    bool isRejected = false;
};

// One figure of a description answer.
struct FigureDescriptionDraft {
    std::string id;
    std::string kind;
    std::string number;
    std::string title;
    std::string description;
    std::string purpose;
    double confidence = 0;
};

struct FigureDescriptionBatch {
    std::vector<FigureDescriptionDraft> figures;
};

// The WebP images of a run's figures in a folder of their own
// ("Tomelet-FigureArtifacts-<UUID>" holding "jpeg/%06d.jpg" and
// "webp/%06d.webp"); the holder removes the folder after uploading.
struct FigureImageArtifactBundle {
    std::vector<FigureImageArtifact> images;
    std::filesystem::path temporaryDirectory;

    // Writes the candidates' JPEGs, encodes them with `encoder` (the shared
    // encoder when null) on min(candidates, processors) workers, and checks
    // every WebP is there and every JPEG decodes; a missing WebP or an
    // undecodable JPEG is TomeletError.invalidFigureDescriptions. Any failure
    // removes the folder before it is thrown.
    static FigureImageArtifactBundle make(const std::vector<FigureAnalysisCandidate>& candidates, bool lossless,
                                          LocalPageImageEncoding* encoder = nullptr,
                                          std::int64_t processors = activeProcessorCount());

    // Removes the folder; a folder already gone is the FileError.
    void removeTemporaryDirectory() const;
};

// Removes a run result's image folder; a folder already gone is the FileError.
void removeTemporaryDirectory(const FigureDescriptionAnalysis& analysis);

// How a whole run is held by its callers.
class FigureDescriptionAnalyzing {
public:
    virtual ~FigureDescriptionAnalyzing() = default;
    virtual FigureDescriptionAnalysis analyze(const std::string& bookTitle,
                                              const std::vector<FigureAnalysisCandidate>& candidates,
                                              bool isSingleFigure, std::stop_token stop = {}) = 0;
};

// What a run draws on; every default is the application's own.
struct FigureAnalyzerOptions {
    llm::ProviderSelectionContext providers;
    // The pauses between transient retries (the real clock when empty).
    llm::RetrySleeper sleeper;
    std::vector<Duration> transientRetryDelays = llm::defaultTransientRetryDelays();
    // Clock, machine sampler and log of the batch runs (their stop token is
    // the run's own).
    FigureBatchRunOptions runner;
    // Read afresh for every stage.
    std::function<LocalProcessingProfile()> profile = [] { return LocalProcessingProfile::current(); };
    std::function<Duration()> stallLimit = [] { return figureStallLimit(); };
    // The shared encoder when null.
    LocalPageImageEncoding* encoder = nullptr;
    std::int64_t processors = activeProcessorCount();
};

class OpenAIFigureDescriptionAnalyzer final : public FigureDescriptionAnalyzing {
public:
    using Candidates = std::vector<FigureAnalysisCandidate>;

    explicit OpenAIFigureDescriptionAnalyzer(FigureAnalyzerOptions options = {});

    // Crop review, crop verification, descriptions, images. Every error
    // reaches the caller unchanged and leaves no temporary folder.
    FigureDescriptionAnalysis analyze(const std::string& bookTitle, const Candidates& candidates, bool isSingleFigure,
                                      std::stop_token stop = {}) override;

    // The selected provider is ready and sees images, else its error or
    // LLMProviderError.imageInputUnsupported.
    void ensureFigureProviderReady(std::stop_token stop = {}) const;

    // Both crop passes: (kept, rejected). A kept candidate's Docling content
    // box becomes its reviewed crop before the second pass.
    std::pair<Candidates, Candidates> reviewAndVerifyCrops(const std::string& bookTitle, const Candidates& candidates,
                                                           bool isHumanSelected,
                                                           FigureValidationFallbackRecorder* recorder,
                                                           std::stop_token stop = {}) const;
    std::vector<FigureCropReviewOutcome> reviewCrops(const std::string& bookTitle, const Candidates& batch,
                                                     FigureCropReviewMode mode,
                                                     FigureValidationFallbackRecorder* recorder,
                                                     std::stop_token stop = {}) const;
    std::vector<FigureCropReviewOutcome> verifyCrops(const std::string& bookTitle, const Candidates& batch,
                                                     FigureValidationFallbackRecorder* recorder,
                                                     std::stop_token stop = {}) const;
    // One crop request for these candidates; outcomes in their order.
    std::vector<FigureCropReviewOutcome> requestCropReview(const std::string& bookTitle, const Candidates& candidates,
                                                           FigureCropReviewMode mode, std::stop_token stop = {}) const;
    // One description request; upserts in candidate order.
    std::vector<BookFigureUpsert> requestDescriptions(const std::string& bookTitle, const Candidates& candidates,
                                                      const std::map<std::string, FigureSequenceContext>& contexts,
                                                      std::stop_token stop = {}) const;

    static const JSONValue& cropReviewSchema(FigureCropReviewMode mode);
    static const JSONValue& descriptionSchema();
    // The checked answer text of a crop request, or invalidFigureDescriptions.
    static FigureCropReviewBatch decodeCropReviewAnswer(const std::string& answer, const Candidates& candidates);
    static FigureDescriptionBatch decodeDescriptionAnswer(const std::string& answer, const Candidates& candidates);
    static std::vector<FigureCropReviewOutcome> cropReviewOutcomes(const std::vector<FigureCropReviewDraft>& drafts,
                                                                   const Candidates& candidates,
                                                                   FigureCropReviewMode mode);
    static std::optional<NormalizedRect> validatedCrop(const NormalizedRect& crop, const BookFigure& figure);
    static std::vector<FigureCropReviewOutcome> cropReviewFallback(const FigureAnalysisCandidate& candidate,
                                                                   FigureValidationFallbackRecorder* recorder,
                                                                   const std::string& stage,
                                                                   FigureCropReviewMode mode);
    // Grouped by page in order of first appearance, each page cut into
    // chunks of `figuresPerRequest` (at least 1).
    static std::vector<Candidates> cropReviewBatches(const Candidates& candidates, std::int64_t figuresPerRequest);
    // The page cut to `rect` as JPEG (factor 0.9); nothing when the page
    // doesn't decode or the cut is a pixel or less.
    static std::optional<std::vector<std::uint8_t>> croppedPageJPEG(const std::vector<std::uint8_t>& pageJPEG,
                                                                    const NormalizedRect& rect);

    static BookFigureUpsert makeFigureUpsert(const FigureAnalysisCandidate& candidate,
                                             const std::map<std::string, FigureDescriptionDraft>& drafts,
                                             const llm::ProviderIdentity& identity);
    static BookFigureUpsert makeFallbackUpsert(const FigureAnalysisCandidate& candidate);

    // Page ascending, crop top descending, id ascending.
    static Candidates sortForDescription(const Candidates& candidates);
    static std::map<std::string, FigureSequenceContext> makeSequenceContexts(const Candidates& sorted);
    // How many distinct figures may fall back in a run of `candidates`.
    static std::int64_t fallbackBound(std::size_t candidates);

private:
    std::string completeWithRetries(const llm::StructuredCompletionRequest& request, std::stop_token stop,
                                    llm::ProviderIdentity* identity) const;
    std::vector<FigureCropReviewOutcome> cropPass(const std::string& bookTitle, const Candidates& candidates,
                                                  FigureCropReviewMode mode, FigureValidationFallbackRecorder* recorder,
                                                  std::stop_token stop) const;
    FigureBatchRunOptions runOptions(std::stop_token stop) const;

    FigureAnalyzerOptions options_;
};

} // namespace tomelet
