/*
 * Assembles the ingestor from its analyzers and helpers. makeLibraryIngestor prepares the
 * page-layout analyzer and passes it with the API to makeLibraryIngestorWith, which builds the
 * remaining parts, so both entry points share one composition. Process-wide instances are lent
 * without ownership, while the objects made here are held by shared pointers.
 */
#include "library/library_pipeline.h"

#include "analysis/bibliographic_metadata_analyzer.h"
#include "analysis/book_structure_analyzer.h"
#include "backend/api_client.h"
#include "embeddings/bge_m3_embedder.h"
#include "figures/figure_description_analyzer.h"
#include "local/local_docling_processor.h"
#include "local/local_page_webp_encoder.h"
#include "local/local_processing_profile.h"
#include "pagelayout/docling_page_layout_analyzer.h"
#include "pagelayout/docling_page_layout_cache.h"
#include "pagelayout/page_layout_completion.h"

#include <algorithm>
#include <chrono>

namespace tomelet {

namespace {
// A shared_ptr that doesn't own: the process-wide instances live on their own.
template <class T>
std::shared_ptr<T> unowned(T& object) {
    // The aliasing constructor with an empty owner stores just the address. Copies count nothing
    // and never delete the object, so it must outlive them all.
    return std::shared_ptr<T>(std::shared_ptr<void>{}, &object);
}
} // namespace

std::vector<Duration> libraryTransientRetryDelays() {
    using namespace std::chrono_literals;
    // Each pause is three times the one before; together they add up to 65 seconds of waiting.
    return {5s, 15s, 45s};
}

std::shared_ptr<PDFIngestor> makeLibraryIngestor(APIClient& api, MainActor& mainActor) {
    auto layout = std::make_shared<pagelayout::DoclingPageLayoutAnalyzer>();
    // A profile value of zero or less is raised to 1, so the analyzer is never given a width
    // without room for a call.
    layout->maximumConcurrency = std::max<std::int64_t>(1, LocalProcessingProfile::current().pageLayoutAIConcurrency);
    layout->completion = std::make_shared<pagelayout::SelectedProviderPageLayoutCompletion>();
    layout->cache = &pagelayout::DoclingPageLayoutCache::shared();
    layout->transientRetryDelays = libraryTransientRetryDelays();
    // The API is only lent to the ingestor, but the layout analyzer is shared and stays alive with
    // whoever holds it.
    return makeLibraryIngestorWith(unowned<IngestionAPI>(api), layout, mainActor);
}

std::shared_ptr<PDFIngestor> makeLibraryIngestorWith(std::shared_ptr<IngestionAPI> api,
                                                 std::shared_ptr<pagelayout::DoclingPageLayoutAnalyzing> pageLayout,
                                                 MainActor& mainActor) {
    auto structure = std::make_shared<analysis::BookStructureAnalyzer>(
        std::make_shared<analysis::SelectedProviderBookStructureCompletion>(), libraryTransientRetryDelays());
    // Stays null when locate() finds no program; the ingestor is still built, just without an
    // embedder.
    std::shared_ptr<const ChunkEmbedding> embedder;
    if (auto located = BGEM3Embedder::locate()) embedder = std::make_shared<const BGEM3Embedder>(std::move(*located));
    return std::make_shared<PDFIngestor>(
        std::move(api), structure, std::make_shared<analysis::BookBibliographicMetadataAnalyzer>(),
        std::make_shared<OpenAIFigureDescriptionAnalyzer>(), unowned<LocalDoclingProcessing>(LocalDoclingProcessor::shared()),
        LocalProcessingProfile::current(), unowned<LocalPageImageEncoding>(LocalPageWebPEncoder::shared()),
        std::move(pageLayout), embedder, mainActor);
}

} // namespace tomelet
