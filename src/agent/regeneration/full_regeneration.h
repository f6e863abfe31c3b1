// `books regenerate`: the whole processing pipeline again over stored books,
// live (committed as the processing queue would, then this computer's copy
// refreshed) or as a dry run that only writes files under --output-dir.
#pragma once

#include "agent/cli/records.h"
#include "agent/regeneration/book_run_frame.h"
#include "agent/regeneration/books_command_options.h"
#include "ingest/pdf_ingestor.h"
#include "model/ingestion_api.h"
#include "pagelayout/docling_page_layout_analyzer.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tomelet::TomeletAgentCLI {

// Selects the books, leaves out those already on the figure catalogue with
// --skip-v2, builds the run's analyzer and live ingestor once and runs the
// batch. Throws what the selection and the batch runner throw.
BookRegenerationSummary regenerateBooks(const BooksCommandOptions& options, RegenerationServices& services);

// One book; never throws. `dryRunDirectory` is the run's output folder, or
// none for a live run.
BookRegenerationResult regenerateBook(const std::string& prefix, const Book& book,
                                      const std::optional<std::filesystem::path>& dryRunDirectory,
                                      const std::shared_ptr<pagelayout::DoclingPageLayoutAnalyzing>& pageLayoutAnalyzer,
                                      PDFIngestor& liveIngestor, RegenerationServices& services);

// The dry-run ingestor of one book: the live composition over `api` and
// `pageLayoutAnalyzer`.
std::shared_ptr<PDFIngestor> makeRegenerationIngestor(
    std::shared_ptr<IngestionAPI> api, std::shared_ptr<pagelayout::DoclingPageLayoutAnalyzing> pageLayoutAnalyzer,
    MainActor& mainActor);

} // namespace tomelet::TomeletAgentCLI
