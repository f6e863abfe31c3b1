/*
 * Builds the ingestor by moving its collaborators and options into members, and carries progress
 * from a run's thread to the main actor. A run calls report with the caller's callback, which is
 * wrapped with one finished report into a closure for the main actor to run later. The main actor
 * is held by reference, so it must outlive the ingestor.
 */
#include "ingest/pdf_ingestor.h"

#include <utility>

namespace tomelet {

PDFIngestor::PDFIngestor(std::shared_ptr<IngestionAPI> api,
                         std::shared_ptr<analysis::BookStructureAnalyzing> structureAnalyzer,
                         std::shared_ptr<analysis::BookBibliographicMetadataAnalyzing> bibliographicAnalyzer,
                         std::shared_ptr<FigureDescriptionAnalyzing> figureAnalyzer,
                         std::shared_ptr<LocalDoclingProcessing> docling, LocalProcessingProfile processingProfile,
                         std::shared_ptr<LocalPageImageEncoding> pageImageEncoder,
                         std::shared_ptr<pagelayout::DoclingPageLayoutAnalyzing> pageLayoutAnalyzer,
                         std::shared_ptr<const ChunkEmbedding> chunkEmbedder, MainActor& mainActor, PDFIngestorOptions options)
    : api_(std::move(api)),
      structureAnalyzer_(std::move(structureAnalyzer)),
      bibliographicAnalyzer_(std::move(bibliographicAnalyzer)),
      figureAnalyzer_(std::move(figureAnalyzer)),
      docling_(std::move(docling)),
      processingProfile_(std::move(processingProfile)),
      pageImageEncoder_(std::move(pageImageEncoder)),
      pageLayoutAnalyzer_(std::move(pageLayoutAnalyzer)),
      chunkEmbedder_(std::move(chunkEmbedder)),
      mainActor_(mainActor),
      options_(std::move(options)) {}

void PDFIngestor::report(const Progress& progress, PipelineProgressStage stage, std::int64_t completed,
                         std::int64_t total, std::string message) const {
    if (!progress) return;
    // The closure owns copies of the callback and the message and does not capture this. The run
    // goes on without waiting, so captured references could dangle by the time it runs.
    mainActor_.post([progress, report = PipelineProgressReport{stage, completed, total, std::move(message)}] {
        // Here report is the captured value, which hides the method of that name.
        progress(report);
    });
}

} // namespace tomelet
