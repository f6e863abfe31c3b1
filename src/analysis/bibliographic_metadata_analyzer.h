// Infers a book's bibliographic metadata from its own pages: the OCR text of
// the front, back and colophon-like pages as an attached file and, when the
// selected model takes images, JPEGs of the likeliest of them, in one
// checked structured request.
#pragma once

#include "analysis/bibliographic_records.h"
#include "llm/provider_selection.h"
#include "llm/transient_retry.h"
#include "model/json_value.h"
#include "model/structure_page_inputs.h"
#include "platform/core/environment.h"

#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

namespace tomelet::analysis {

// The seam the pipeline holds the analysis through.
class BookBibliographicMetadataAnalyzing {
public:
    virtual ~BookBibliographicMetadataAnalyzing() = default;
    // Blocking. `file` is what the PDF says beside its pages (its document
    // information, the sizes of its first pages' lines). Throws the
    // provider's errors (after the transient retries), file errors,
    // CancellationError and TomeletError.invalidBookMetadata.
    virtual InferredBookMetadata analyze(const std::string& sourceTitle, std::int64_t pageCount,
                                         const std::vector<StructureOCRPage>& pages,
                                         const std::vector<StructurePageImage>& images,
                                         const BibliographicFileEvidence& file, std::stop_token stop = {}) = 0;
    // The name of the provider an analysis asks, as the progress line
    // shows it: the one the AI settings select unless told otherwise.
    virtual std::string providerName() const;
};

class BookBibliographicMetadataAnalyzer final : public BookBibliographicMetadataAnalyzing {
public:
    static constexpr std::size_t kMaximumImages = 16;

    // `context` says where the provider choice and its peers come from;
    // `environment` holds the image byte budget
    // (TOMELET_CODEX_MAX_REQUEST_IMAGE_BYTES); `sleeper` pauses between
    // transient retries (the monotonic clock's when empty).
    explicit BookBibliographicMetadataAnalyzer(llm::ProviderSelectionContext context = {},
                                               Environment environment = Environment::process(),
                                               std::vector<Duration> transientRetryDelays =
                                                   llm::defaultTransientRetryDelays(),
                                               llm::RetrySleeper sleeper = {});

    // Works in a folder "tomelet-bibliography-<UUID>" removed on every way out.
    // The answer's title loses a trailing folio; one that names nothing (a
    // page number) gives way to the document information's title, else to
    // the source title.
    InferredBookMetadata analyze(const std::string& sourceTitle, std::int64_t pageCount,
                                 const std::vector<StructureOCRPage>& pages,
                                 const std::vector<StructurePageImage>& images, const BibliographicFileEvidence& file,
                                 std::stop_token stop = {}) override;
    // The provider the context's settings select.
    std::string providerName() const override;

    // The fixed JSON Schema of the answer, made once and shared.
    static const JSONValue& outputSchema();
    static const std::string& developerInstructions();
    // The Japanese user prompt naming the attached images (none: OCR only)
    // and the provisional title, with a line on each kind of file evidence
    // the attachment carries.
    static std::string prompt(const std::string& sourceTitle, const std::vector<std::string>& imageFileNames,
                              const BibliographicFileEvidence& file = {});
    // One request: exactly one attachment, the given images, no reasoning
    // effort. Returns the answer text unchanged; errors pass through.
    static std::string requestCompletion(llm::StructuredCompletionProvider& provider,
                                         const std::filesystem::path& workingDirectory, const std::string& prompt,
                                         const std::filesystem::path& attachmentURL,
                                         const std::vector<std::filesystem::path>& imageURLs, std::stop_token stop = {});

    // The images of candidate pages in rank order, taken while fewer than 16
    // are taken and their bytes stay within `byteBudget` (one that doesn't fit
    // is skipped, later smaller ones are still tried); by page number.
    static std::vector<StructurePageImage> chosenImages(const std::vector<StructurePageImage>& images,
                                                        const std::vector<StructureOCRPage>& candidates,
                                                        const std::vector<StructureOCRPage>& pages,
                                                        std::int64_t pageCount, std::int64_t byteBudget);

private:
    llm::ProviderSelectionContext context_;
    Environment environment_;
    std::vector<Duration> transientRetryDelays_;
    llm::RetrySleeper sleeper_;
};

} // namespace tomelet::analysis
