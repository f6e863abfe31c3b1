// A page-layout run over a book: each page with OCR text is rendered, looked
// up in the page-layout cache, and otherwise assembled by the selected
// language model (asked once more when its answer fails validation, with
// pauses and retries around failures that pass), by a fixed set of workers
// whose live width the adaptive concurrency governor sets.
//
// A page failure never fails the run: every page ends in `layouts` or in
// `failures`, exactly once, and all lists come back sorted. The run throws
// only when it is cancelled, when the model settings can't be had, or when
// the Codex program is missing or nobody is signed in to it; pages cached
// before that stay cached.
#pragma once

#include "diagnostics/activity_log.h"
#include "llm/transient_retry.h"
#include "local/local_system_conditions.h"
#include "model/page_layout_records.h"
#include "pagelayout/docling_page_layout_cache.h"
#include "pagelayout/docling_page_layout_image_renderer.h"
#include "pagelayout/docling_page_layout_input_builder.h"
#include "pagelayout/page_layout_completion.h"
#include "platform/core/clock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace tomelet::pagelayout {

// One run's book. The builder and the page pictures must outlive the run.
struct DoclingPageLayoutRequest {
    std::string bookId;
    std::string bookTitle;
    const DoclingPageLayoutInputBuilder* builder = nullptr;
    // Lowercase hex SHA-256 of the base document file's bytes.
    std::string baseDocumentSha256;
    DoclingPageLayoutImageProviding* pageImages = nullptr;
    // Only these pages; every page when absent.
    std::optional<std::set<std::int64_t>> pages;
};

// (completed, total, message). Called from the worker threads: calls of one
// worker never overlap, calls of different workers may. A caller that must
// reach the main actor posts there and does not wait for it.
using DoclingPageLayoutProgress =
    std::function<void(std::int64_t completed, std::int64_t total, const std::string& message)>;

class DoclingPageLayoutAnalyzing {
public:
    virtual ~DoclingPageLayoutAnalyzing() = default;
    // Blocking. Throws CancellationError when `stop` fires.
    virtual DoclingPageLayoutRun analyzePages(const DoclingPageLayoutRequest& request,
                                              const DoclingPageLayoutProgress& progress, std::stop_token stop = {}) = 0;
    // Forgets every cached layout of the book; never fails.
    virtual void discardCachedLayouts(const std::string& bookId) = 0;
};

class DoclingPageLayoutAnalyzer final : public DoclingPageLayoutAnalyzing {
public:
    // Most pages in flight (at least 1 is used).
    std::int64_t maximumConcurrency = 1;
    std::shared_ptr<DoclingPageLayoutCompleting> completion;
    // The shared cache when null.
    DoclingPageLayoutCache* cache = nullptr;
    // The pause before each retry of a model call that failed transiently;
    // as many retries per call as there are delays.
    std::vector<Duration> transientRetryDelays = llm::defaultTransientRetryDelays();

    // Seams for tests; the defaults are the machine's own.
    // Pauses between transient retries (the monotonic clock when empty).
    llm::RetrySleeper sleeper;
    // The governor's view of the machine (heat, memory, power).
    std::shared_ptr<LocalConditionsSampler> conditions;
    // Where idle workers wait for the governor and page times are taken.
    std::shared_ptr<Clock> clock;
    // Where page failures are logged (the shared log when null).
    TomeletActivityLog* activityLog = nullptr;

    DoclingPageLayoutRun analyzePages(const DoclingPageLayoutRequest& request, const DoclingPageLayoutProgress& progress,
                                      std::stop_token stop = {}) override;
    void discardCachedLayouts(const std::string& bookId) override;

    // Reasons quoted in a page's failure after its second rejected answer.
    static constexpr std::size_t kMaximumFailureReasons = 8;
    // Characters of an error's description kept in a page's failure.
    static constexpr std::size_t kMaximumErrorCharacters = 500;
};

// The lowercase hex SHA-256 of the page's lines as sorted, slash-unescaped
// JSON: the lines part of the cache key.
std::string pageLinesSha256(const DoclingPageLayoutInput& input);

} // namespace tomelet::pagelayout
