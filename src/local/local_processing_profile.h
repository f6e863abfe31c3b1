// How hard processing may work on this machine: page and model-request
// concurrency, figures per request and the document runner's threads and
// batch sizes, sized from the cores and memory and overridable per variable.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace tomelet {

struct LocalProcessingProfile {
    std::int64_t processorCount = 1;
    std::uint64_t physicalMemoryBytes = 0;
    std::int64_t pageConcurrency = 1;
    // The page workers of a stage whose pages are recognised in this process:
    // the cores, as each worker's recognition holds one, bounded by a GiB of
    // memory a worker and by kMostRecognitionPageWorkers; never fewer than
    // `pageConcurrency`, and `pageConcurrency` itself when
    // TOMELET_PAGE_CONCURRENCY sets it. The cores `pageConcurrency` leaves to
    // the document conversion sit idle meanwhile: on such pages it waits for
    // the workers' lines.
    std::int64_t recognitionPageConcurrency = 1;
    // Every page worker that recognises loads engines of its own, some 35 MiB
    // each before it reads, and holds its page images and the engine's
    // working memory while it reads: about 64 MiB a worker on a page of some
    // 540 vertical characters. Past seven engines reading at once, pages came
    // no faster on a machine of 15 cores (an eighth made a dense 30-page
    // import no quicker), but every further worker held that much more.
    static constexpr std::int64_t kMostRecognitionPageWorkers = 7;
    std::int64_t figureAIConcurrency = 1;
    std::int64_t pageLayoutAIConcurrency = 1;
    std::int64_t figureReviewFiguresPerRequest = 4;
    std::int64_t figureDescriptionFiguresPerRequest = 1;
    std::int64_t doclingThreads = 2;
    std::int64_t ocrBatchSize = 4;
    std::int64_t layoutBatchSize = 4;
    std::int64_t tableBatchSize = 4;
    std::int64_t queueSize = 12;

    // Sizes the profile for `processors` cores and `memoryBytes` of memory; the
    // TOMELET_* entries of `environment` override single fields. Never fails:
    // a value that is not a plain signed decimal integer gives the default, and
    // only a value read from the environment is clamped to its range.
    LocalProcessingProfile(std::int64_t processors, std::uint64_t memoryBytes,
                           const std::map<std::string, std::string>& environment);

    // The profile of this process: the cores it may run on (its affinity mask),
    // the installed memory and the process environment.
    static LocalProcessingProfile current();

    bool operator==(const LocalProcessingProfile&) const = default;
};

// The number of cores this process may run on (at least 1).
std::int64_t activeProcessorCount();
// The installed physical memory in bytes.
std::uint64_t installedPhysicalMemory();

} // namespace tomelet
