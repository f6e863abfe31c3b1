// Decides a book's chapters and sections: one structured request to the
// language model selected in the AI settings with the evidence's input JSON
// and a schema of its heading ids, the answer checked by the assembler, and
// one corrected request when the first answer is rejected.
#pragma once

#include "analysis/book_structure_evidence.h"
#include "llm/provider_selection.h"
#include "llm/transient_retry.h"
#include "model/book_structure_document.h"
#include "model/json_value.h"

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace tomelet::analysis {

// The seam the pipeline and the structure rebuild hold the analyzer through.
class BookStructureAnalyzing {
public:
    virtual ~BookStructureAnalyzing() = default;
    // Blocking. Throws the provider's errors, TomeletError.invalidBookStructure
    // after a second rejected answer, and CancellationError.
    virtual BookStructureDocument analyze(const BookStructureEvidence& evidence, std::stop_token stop = {}) = 0;
};

// The analyzer's access to the language model.
class BookStructureCompleting {
public:
    virtual ~BookStructureCompleting() = default;
    virtual void ensureReady(std::stop_token stop = {}) = 0;
    // The answer text for the prompt and schema.
    virtual std::string complete(const std::string& prompt, const JSONValue& outputSchema, std::stop_token stop = {}) = 0;
    virtual llm::ProviderIdentity identity() const = 0;
};

// The production completion: every operation asks the provider selected in
// the AI settings at that moment. Each request works in a folder
// "tomelet-structure-<UUID>" of its own, removed when it ends.
class SelectedProviderBookStructureCompletion final : public BookStructureCompleting {
public:
    explicit SelectedProviderBookStructureCompletion(llm::ProviderSelectionContext context = {});
    void ensureReady(std::stop_token stop = {}) override;
    std::string complete(const std::string& prompt, const JSONValue& outputSchema, std::stop_token stop = {}) override;
    llm::ProviderIdentity identity() const override;

private:
    llm::ProviderSelectionContext context_;
};

class BookStructureAnalyzer final : public BookStructureAnalyzing {
public:
    // The callers' delays are 5, 15 and 45 s; `sleeper` pauses between
    // retries (the monotonic clock's when empty).
    explicit BookStructureAnalyzer(std::shared_ptr<BookStructureCompleting> completion,
                                   std::vector<Duration> transientRetryDelays = llm::defaultTransientRetryDelays(),
                                   llm::RetrySleeper sleeper = {});

    BookStructureDocument analyze(const BookStructureEvidence& evidence, std::stop_token stop = {}) override;

private:
    std::shared_ptr<BookStructureCompleting> completion_;
    std::vector<Duration> transientRetryDelays_;
    llm::RetrySleeper sleeper_;
};

} // namespace tomelet::analysis
