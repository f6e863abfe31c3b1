// The processing pipeline as the application runs it: the one composition of
// PDFIngestor with the production analyzers, the local document processor,
// the page encoder, the page-layout analyzer and the embedding program. The
// library store and the development import driver both build theirs here, so
// a development run exercises exactly what the application runs.
#pragma once

#include "ingest/pdf_ingestor.h"

#include <memory>

namespace tomelet {

class APIClient;
class MainActor;

// Model calls that fail transiently are retried after these pauses.
std::vector<Duration> libraryTransientRetryDelays();

// `api` and `mainActor` must outlive the ingestor. Never fails and doesn't
// wait: without the embedding program next to the executable the ingestor
// has no chunk embedder.
std::shared_ptr<PDFIngestor> makeLibraryIngestor(APIClient& api, MainActor& mainActor);

// The same composition over another backend interface and page-layout
// analyzer (a dry run's recorder of writes, a run's own analyzer width). A
// fresh processing profile, and the embedding program looked for again.
std::shared_ptr<PDFIngestor> makeLibraryIngestorWith(std::shared_ptr<IngestionAPI> api,
                                                 std::shared_ptr<pagelayout::DoclingPageLayoutAnalyzing> pageLayout,
                                                 MainActor& mainActor);

} // namespace tomelet
