// The backend interface of a dry run: the pipeline runs over a stored book
// and changes nothing. Reads go to the real backend; writes are recorded
// instead, and the Docling bundle and figure images land as files in a local
// folder for inspection.
#pragma once

#include "diagnostics/dry_run_writes.h"
#include "model/ingestion_api.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tomelet {

class DryRunIngestionAPI final : public IngestionAPI {
public:
    using Writes = DryRunIngestionWrites;

    // The copied figure images: one reference per artifact in input order,
    // and figure id -> copied file name.
    struct CopiedFigureImages {
        std::vector<FigureImageReference> references{};
        std::map<std::string, std::string> fileNames{};
    };

    // Touches no file and calls nothing.
    DryRunIngestionAPI(std::shared_ptr<IngestionAPI> base, std::filesystem::path output);

    // What the run would have written so far (a copy).
    Writes writes() const;

    // Copies each image to "<output>/figures/<%04d>-<safe id>.<ext>", numbered
    // from 1 in input order; the safe id keeps letters, numbers and "-" of
    // the figure id (others become "_") and at most 60 characters. The
    // references name "dry-run/figures/<file>" with the copy's SHA-256. The
    // first failure is thrown; copies made before it stay.
    static CopiedFigureImages copyFigureImages(const std::vector<FigureImageArtifact>& images,
                                               const std::filesystem::path& outputFolder);

    // A dry run cannot import a new book: TomeletError::invalidResponse.
    std::string createBook(const std::string& title, const std::string& sourceName, std::stop_token stop = {}) override;
    Book fetchBook(const std::string& bookId, std::stop_token stop = {}) override;
    // Records the update and returns the stored book, unchanged.
    Book updateBookMetadata(const std::string& bookId, const BookMetadataUpdate& update,
                            std::stop_token stop = {}) override;
    std::vector<ReaderPage> fetchPages(const std::string& bookId, std::stop_token stop = {}) override;
    void uploadSource(const std::string& bookId, const std::filesystem::path& file, const std::string& filename,
                      std::stop_token stop = {}) override;
    std::vector<BookFigureRecord> fetchFigures(const std::string& bookId, std::stop_token stop = {}) override;
    void uploadDoclingBase(const std::string& bookId, const LocalDoclingConversion& conversion,
                           std::stop_token stop = {}) override;
    // Writes "base.json", "enrichment.json", "document.json", "pipeline.json"
    // and "materialization.json" into the output folder.
    void uploadDoclingBundle(const std::string& bookId, const LocalDoclingBundle& bundle,
                             std::stop_token stop = {}) override;
    std::filesystem::path loadSourcePDF(const std::string& bookId, std::stop_token stop = {}) override;
    void uploadPages(const std::string& bookId, const std::vector<PageImageArtifact>& images,
                     const std::vector<ReaderPage>& pages, const PageAnalysis& analysis,
                     std::stop_token stop = {}, const PageCharacterBoxes* characterBoxes = nullptr) override;
    void updateReadingLayout(const std::string& bookId, std::optional<BookBindingDirection> bindingDirection,
                             std::optional<BookPrimaryWritingMode> primaryWritingMode,
                             std::stop_token stop = {}) override;
    // Copies the images into the output folder (copyFigureImages).
    std::vector<FigureImageReference> uploadFigureImages(const std::string& bookId,
                                                         const std::vector<FigureImageArtifact>& images,
                                                         std::stop_token stop = {}) override;
    void complete(const std::string& bookId, std::int64_t pageCount, std::stop_token stop = {}) override;
    void reportProcessingFailures(const std::string& bookId, const std::vector<ProcessingIssue>& issues,
                                  std::stop_token stop = {}) override;
    void beginProcessingRetry(const std::string& bookId, std::stop_token stop = {}) override;
    void resolveProcessingStage(const std::string& bookId, const std::string& stage,
                                std::stop_token stop = {}) override;
    void deleteBook(const std::string& bookId, std::stop_token stop = {}) override;
    std::filesystem::path downloadDoclingArtifact(const std::string& bookId, DoclingArtifactKind artifact,
                                                  std::stop_token stop = {}) override;

private:
    const std::shared_ptr<IngestionAPI> base_;
    const std::filesystem::path output_;
    // Guards writes_ and the file work; never held across a call to base_.
    mutable std::mutex mutex_;
    Writes writes_;
};

} // namespace tomelet
