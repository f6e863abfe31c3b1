/*
 * Turns a core count, a memory size and environment variables into the limits of a processing run.
 * The constructor derives a default from the machine for most limits, then lets resolve replace it
 * with a variable's value. Order matters there: page concurrency is settled before the recognition
 * workers and the thread count, and the batch sizes before the queue, because the later values are
 * computed from the earlier ones. current() feeds in the values measured for this process.
 */
#include "local/local_processing_profile.h"

#include "platform/core/configuration.h"
#include "platform/core/environment.h"

#include <algorithm>
#include <thread>

#include <sched.h>
#include <unistd.h>

namespace tomelet {
namespace {

constexpr std::uint64_t kGiB = 1073741824ULL;

std::int64_t resolve(const std::map<std::string, std::string>& environment, const char* name,
                     std::int64_t fallback, std::int64_t minimum, std::int64_t maximum) {
    auto it = environment.find(name);
    if (it == environment.end() || it->second.empty()) return fallback;
    auto value = parseDecimalInteger(it->second);
    if (!value) return fallback;
    // std::clamp is undefined when its upper bound lies below the lower, hence the inner max.
    return std::clamp(*value, minimum, std::max(minimum, maximum));
}

} // namespace

LocalProcessingProfile::LocalProcessingProfile(std::int64_t processors, std::uint64_t memoryBytes,
                                               const std::map<std::string, std::string>& environment) {
    const std::int64_t c = processors > 1 ? processors : 1;
    const std::uint64_t m = memoryBytes;
    // At least 1 GiB, so the divisions below never give a zero limit, even when the memory size is
    // unknown and passed as 0.
    const std::uint64_t effective = m > kGiB ? m : kGiB;
    const auto memoryTerm4 = static_cast<std::int64_t>(m >= 4 * kGiB ? effective / (4 * kGiB) : 1);
    const auto memoryTerm8 = static_cast<std::int64_t>(m >= 8 * kGiB ? effective / (8 * kGiB) : 1);
    const std::int64_t processorTermA = processors > 5 ? c - 4 : 2;
    const std::int64_t processorTermB = processors > 2 ? c - 2 : 1;
    const std::int64_t batch = m >= 96 * kGiB ? 16 : (m >= 24 * kGiB ? 8 : 4);

    processorCount = c;
    physicalMemoryBytes = m;
    // With 8 cores and 16 GiB: min(16 / 4, 8 - 4, 12) = 4 pages, and below min(8, 16, 7) = 7
    // recognition workers.
    pageConcurrency = resolve(environment, "TOMELET_PAGE_CONCURRENCY",
                              std::min({memoryTerm4, processorTermA, std::int64_t{12}}), 1, 12);
    // The fallback -1 lies outside 1 to 12, so it comes back only when the variable gives no
    // number; "0" is clamped to 1 and counts as set.
    const bool pageConcurrencySet = resolve(environment, "TOMELET_PAGE_CONCURRENCY", -1, 1, 12) != -1;
    const auto memoryTerm1 = static_cast<std::int64_t>(effective / kGiB);
    recognitionPageConcurrency = pageConcurrencySet ? pageConcurrency
                                                    : std::max(pageConcurrency,
                                                               std::min({c, memoryTerm1, kMostRecognitionPageWorkers}));
    const std::int64_t figureDefault = std::min({memoryTerm8, processorTermB, std::int64_t{12}});
    figureAIConcurrency = resolve(environment, "TOMELET_FIGURE_AI_CONCURRENCY", figureDefault, 1, 16);
    pageLayoutAIConcurrency = resolve(environment, "TOMELET_PAGE_LAYOUT_CONCURRENCY", figureDefault, 1, 16);
    figureReviewFiguresPerRequest = resolve(environment, "TOMELET_FIGURE_REVIEW_MAX_FIGURES_PER_REQUEST", 4, 1, 8);
    figureDescriptionFiguresPerRequest =
        resolve(environment, "TOMELET_FIGURE_DESCRIPTION_MAX_FIGURES_PER_REQUEST", 1, 1, 10);
    doclingThreads = resolve(environment, "TOMELET_DOCLING_THREADS", std::max(c - pageConcurrency, std::int64_t{2}), 1, c);
    ocrBatchSize = resolve(environment, "TOMELET_DOCLING_OCR_BATCH", batch, 1, 64);
    layoutBatchSize = resolve(environment, "TOMELET_DOCLING_LAYOUT_BATCH", batch, 1, 64);
    tableBatchSize = resolve(environment, "TOMELET_DOCLING_TABLE_BATCH", 4, 1, 16);
    const std::int64_t k = std::max(ocrBatchSize, layoutBatchSize);
    // The queue holds at least one full batch of the larger kind: batches of 8 give 24, and an
    // override below 8 is raised to 8.
    queueSize = resolve(environment, "TOMELET_DOCLING_QUEUE_SIZE", std::min(std::max(3 * k, std::int64_t{12}), std::int64_t{64}),
                        k, 128);
}

LocalProcessingProfile LocalProcessingProfile::current() {
    return LocalProcessingProfile(activeProcessorCount(), installedPhysicalMemory(), Environment::process().all());
}

std::int64_t activeProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    // hardware_concurrency() may return 0 when the count is unknown.
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::thread::hardware_concurrency()));
}

std::uint64_t installedPhysicalMemory() {
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGE_SIZE);
    // sysconf reports failure as -1, which the cast below would turn into a huge size.
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

} // namespace tomelet
